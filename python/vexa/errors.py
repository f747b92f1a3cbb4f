"""The exceptions of the vexa package: every one is a VexaError."""


class VexaError(Exception):
    """Base of every error this package raises about the library or an interface."""


class LibraryNotFoundError(VexaError):
    """The shared library (libvexa.so / VexaLib.dll) could not be found or loaded.

    ``tried`` lists every place that was looked at, with the reason each one failed.
    """

    def __init__(self, message: str, tried: "list[str] | None" = None) -> None:
        super().__init__(message)
        self.tried = list(tried or [])


class InterfaceNotFoundError(VexaError):
    """No attached interface has the identifier asked for (or none is attached at all)."""


class OpenError(VexaError):
    """The interface is attached but could not be opened (in use, or no permission)."""


class DeviceClosedError(VexaError):
    """An operation on a Device that has been closed."""


class CloseTimeoutError(VexaError, TimeoutError):
    """Device.close() timed out: calls of the device were still inside the library.

    The device refuses new calls; its handle is freed by a later close() once they have left.
    """
