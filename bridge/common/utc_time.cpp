/*
 * Converts between seconds since 1970 and fixed-width UTC text by calendar arithmetic alone, with
 * no shared state. FormatUtc splits the seconds into a day number and a second of the day, and
 * CivilFromDays turns the day number into a date. ParseUtc checks the text's shape, digits and
 * ranges in that order, then goes back through DaysFromCivil.
 */
#include "common/utc_time.h"

namespace bridge {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Days from 1970-01-01 to the date of the proleptic Gregorian calendar,
// counted in eras of 400 years (146,097 days each) from 1 March, so that a
// leap day ends its year.
constexpr int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // January and February count as months 10 and 11 of the year before. For 1970-01-01 that gives
    // y 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 is 719468, so the result
    // is day 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The date of a day from 1970-01-01, the other way.
void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The divisions take out the leap days before 365 divides the rest into years. On the last day
    // of an era, doe 146096, the last term lowers 146000 to 145999, so yoe stays 399 and does not
    // become 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

unsigned DaysInMonth(int64_t y, unsigned m)
{
    static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}

void Put(char* at, unsigned value, int digits)
{
    for (int i = digits - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// Does no bounds check of its own: ParseUtc has compared the text's size first.
bool Digits(std::string_view text, size_t at, int digits, unsigned* value)
{
    *value = 0;
    for (int i = 0; i < digits; ++i) {
        const char c = text[at + static_cast<size_t>(i)];
        if (c < '0' || c > '9') return false;
        *value = *value * 10 + static_cast<unsigned>(c - '0');
    }
    return true;
}

// 1970-01-01T00:00:00Z to 9999-12-31T23:59:59Z.
constexpr int64_t kFirst = 0;
constexpr int64_t kLast = DaysFromCivil(10000, 1, 1) * kSecondsPerDay - 1;

}  // namespace

bool FormatUtc(int64_t seconds, char (&out)[kUtcTextBytes + 1])
{
    out[0] = '\0';
    // Past this check the seconds are not negative and the year fits the four digits Put writes.
    if (seconds < kFirst || seconds > kLast) return false;
    int64_t y = 0;
    unsigned m = 0, d = 0;
    CivilFromDays(seconds / kSecondsPerDay, &y, &m, &d);
    const unsigned s = static_cast<unsigned>(seconds % kSecondsPerDay);
    char* p = out;
    Put(p, static_cast<unsigned>(y), 4);
    p[4] = '-';
    Put(p + 5, m, 2);
    p[7] = '-';
    Put(p + 8, d, 2);
    p[10] = 'T';
    Put(p + 11, s / 3600, 2);
    p[13] = ':';
    Put(p + 14, s / 60 % 60, 2);
    p[16] = ':';
    Put(p + 17, s % 60, 2);
    p[19] = 'Z';
    p[20] = '\0';
    return true;
}

bool ParseUtc(std::string_view text, int64_t* seconds)
{
    if (text.size() != kUtcTextBytes || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z') {
        return false;
    }
    unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (!Digits(text, 0, 4, &y) || !Digits(text, 5, 2, &mo) || !Digits(text, 8, 2, &d) || !Digits(text, 11, 2, &h) ||
        !Digits(text, 14, 2, &mi) || !Digits(text, 17, 2, &s)) {
        return false;
    }
    // The month is checked before DaysInMonth uses it as an index. Four digits cannot exceed 9999,
    // so the year needs no upper limit.
    if (y < 1970 || mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h > 23 || mi > 59 || s > 59) return false;
    *seconds = DaysFromCivil(y, mo, d) * kSecondsPerDay + int64_t{h} * 3600 + int64_t{mi} * 60 + s;
    return true;
}

}  // namespace bridge
