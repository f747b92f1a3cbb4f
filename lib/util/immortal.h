// An object built in static storage on first use and never destroyed: building
// it cannot fail for lack of memory, and nothing of it runs at exit, where
// threads of the library may still use it. One object per (T, Tag).
#pragma once
#include <new>

template <typename T, typename Tag = T>
T& Immortal()
{
    alignas(T) static unsigned char storage[sizeof(T)];
    static T* const object = new (storage) T();
    return *object;
}
