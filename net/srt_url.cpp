// The --srt URL, checked key by key.
#include "srt_url.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// As an array, its sizeof counts the terminator, hence the `- 1` where it is used.
constexpr char SCHEME[] = "srt://";
constexpr int MAX_VALUE = SRT_STREAMID_MAX * 3 + 1; // every byte %-encoded

// A decimal number from `low` to `high`, digits only.
bool parse_bounded(const char *text, int64_t low, int64_t high, int64_t &value) {
    // At most 12 digits, so strtoll cannot overflow an int64_t. Leading zeros count towards the
    // 12.
    if (*text == '\0' || strlen(text) > 12)
        return false;
    // strtoll alone would accept leading blanks, a sign and trailing text.
    for (const char *at = text; *at != '\0'; ++at)
        if (!isdigit(static_cast<unsigned char>(*at)))
            return false;
    value = strtoll(text, nullptr, 10);
    // `value` is already written when the range fails, so callers use it only after true.
    return value >= low && value <= high;
}

// Gives 0 to 15, or -1 for anything else, the terminating NUL included; percent_decode relies on
// that to notice an escape cut short.
int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    const int lower = tolower(static_cast<unsigned char>(c));
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// Undoes %XX in place; false on a broken escape or an escaped NUL.
bool percent_decode(char *text) {
    // The result never grows, so `to` never overtakes `from` and one buffer serves both.
    char *to = text;
    for (const char *from = text; *from != '\0'; ++from) {
        if (*from != '%') {
            *to++ = *from;
            continue;
        }
        const int high = hex_digit(from[1]);
        // The second digit is read only after a good first one, so a text ending in '%' is not
        // read past its terminator.
        const int low = high < 0 ? -1 : hex_digit(from[2]);
        // A decoded NUL would end the string early. Otherwise %2F gives 2 * 16 + 15 = 47, the '/'.
        if (low < 0 || (high == 0 && low == 0))
            return false;
        *to++ = static_cast<char>(high * 16 + low);
        // With the loop's own step this passes all three characters of the escape.
        from += 2;
    }
    *to = '\0';
    return true;
}

// A colon or a bracket is refused, and with them IPv6 addresses.
bool host_character(char c) {
    return isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
}

// HOST:PORT up to the query; the host may be empty.
bool parse_authority(const char *text, size_t length, SrtUrl &url, FILE *err, const char *whole) {
    // The last colon splits host from port, and the search is bounded by `length` because the
    // query may follow in the same string. In a:b:80 the host is a:b, which the character check
    // then refuses.
    const char *colon = static_cast<const char *>(memrchr(text, ':', length));
    if (colon == nullptr) {
        fprintf(err, "--srt=%s: give the port, as srt://HOST:PORT or srt://:PORT\n", whole);
        return false;
    }
    const auto host_length = static_cast<size_t>(colon - text);
    if (host_length >= SRT_HOST_SIZE) {
        fprintf(err, "--srt=%s: the host name is longer than %d characters\n", whole,
                SRT_HOST_SIZE - 1);
        return false;
    }
    for (size_t i = 0; i < host_length; ++i) {
        if (!host_character(text[i])) {
            fprintf(err, "--srt=%s: '%.*s' is no host name or IPv4 address\n", whole,
                    static_cast<int>(host_length), text);
            return false;
        }
    }
    memcpy(url.host, text, host_length);
    url.host[host_length] = '\0';
    char port[8] = {};
    const auto port_length = static_cast<size_t>(text + length - colon - 1);
    // Up to 7 characters fit with the terminator that the zeroed array supplies. A longer port is
    // not copied and fails below, as does an empty one.
    if (port_length < sizeof port)
        memcpy(port, colon + 1, port_length);
    int64_t value = 0;
    if (port_length >= sizeof port || !parse_bounded(port, 1, 65535, value)) {
        fprintf(err, "--srt=%s: the port must be a number from 1 to 65535\n", whole);
        return false;
    }
    url.port = static_cast<uint16_t>(value);
    return true;
}

// Checks one pair and stores it in `url`. `value` must be writable, since a streamid is decoded in
// place; `whole` is the full URL, for the messages only.
bool take_key(const char *key, char *value, SrtUrl &url, bool &mode_given, FILE *err,
              const char *whole) {
    int64_t number = 0;
    if (strcmp(key, "passphrase") == 0) {
        fprintf(err,
                "--srt=%s: a passphrase on the command line is visible to every user of the "
                "board; put it in a file only its owner may read and give --srt-passphrase-file\n",
                whole);
        return false;
    }
    if (strcmp(key, "mode") == 0) {
        // Keeps parse_srt_url from deriving the mode from the host.
        mode_given = true;
        if (strcmp(value, "listener") == 0) {
            url.mode = SrtMode::listener;
        } else if (strcmp(value, "caller") == 0) {
            url.mode = SrtMode::caller;
        } else if (strcmp(value, "rendezvous") == 0) {
            url.mode = SrtMode::rendezvous;
        } else {
            fprintf(err, "--srt=%s: mode is listener, caller or rendezvous, not '%s'\n", whole,
                    value);
            return false;
        }
        return true;
    }
    if (strcmp(key, "latency") == 0) {
        if (!parse_bounded(value, 0, SRT_MAX_LATENCY_MS, number)) {
            fprintf(err, "--srt=%s: latency is in milliseconds, 0 to %d, not '%s'\n", whole,
                    SRT_MAX_LATENCY_MS, value);
            return false;
        }
        url.latency_ms = static_cast<int>(number);
        return true;
    }
    if (strcmp(key, "pbkeylen") == 0) {
        if (!parse_bounded(value, 0, 32, number) ||
            (number != 0 && number != 16 && number != 24 && number != 32)) {
            fprintf(err, "--srt=%s: pbkeylen is 0, 16, 24 or 32 (bytes of the AES key), not '%s'\n",
                    whole, value);
            return false;
        }
        url.pbkeylen = static_cast<int>(number);
        return true;
    }
    if (strcmp(key, "rcvbuf") == 0) {
        if (!parse_bounded(value, SRT_MIN_RCVBUF, SRT_MAX_RCVBUF, number)) {
            fprintf(err, "--srt=%s: rcvbuf is in bytes, %lld to %lld, not '%s'\n", whole,
                    static_cast<long long>(SRT_MIN_RCVBUF), static_cast<long long>(SRT_MAX_RCVBUF),
                    value);
            return false;
        }
        url.rcvbuf = number;
        return true;
    }
    if (strcmp(key, "streamid") == 0) {
        // Decoding comes first, so the limit applies to the bytes sent and not to their escapes.
        // The query was split before that, so an '&' within a streamid must be written %26.
        if (!percent_decode(value) || strlen(value) > SRT_STREAMID_MAX) {
            fprintf(err, "--srt=%s: streamid must be at most %d bytes, %%XX escapes whole\n", whole,
                    SRT_STREAMID_MAX);
            return false;
        }
        strcpy(url.streamid, value);
        return true;
    }
    fprintf(err, "--srt=%s: unknown key '%s' (known: mode, latency, streamid, pbkeylen, rcvbuf)\n",
            whole, key);
    return false;
}

// key=value&key=value: each key once, each with a value.
bool parse_query(const char *query, SrtUrl &url, bool &mode_given, FILE *err, const char *whole) {
    // These point into the query itself, because `pair` is overwritten on each round. Five keys
    // are known and an unknown one ends the parse, so eight places are enough.
    const char *seen[8] = {};
    int seen_count = 0;
    char pair[MAX_VALUE + 32];
    while (*query != '\0') {
        const char *end = strchr(query, '&');
        const size_t length = end != nullptr ? static_cast<size_t>(end - query) : strlen(query);
        // A length equal to the buffer is refused too: the terminator needs the last byte.
        if (length >= sizeof pair) {
            fprintf(err, "--srt=%s: a value is too long\n", whole);
            return false;
        }
        memcpy(pair, query, length);
        pair[length] = '\0';
        char *equals = strchr(pair, '=');
        // Refuses a pair without '=', without a key or without a value, and so also the empty pair
        // of '&&'. The first '=' splits, so a value may hold others.
        if (equals == nullptr || equals == pair || equals[1] == '\0') {
            fprintf(err, "--srt=%s: '%s' is not KEY=VALUE\n", whole, pair);
            return false;
        }
        *equals = '\0';
        for (int i = 0; i < seen_count; ++i) {
            // The '=' must follow at the same length, or a key that only begins an earlier one
            // would count as its repeat.
            if (strncmp(seen[i], query, static_cast<size_t>(equals - pair)) == 0 &&
                seen[i][equals - pair] == '=') {
                fprintf(err, "--srt=%s: key '%s' given twice\n", whole, pair);
                return false;
            }
        }
        if (seen_count < 8)
            seen[seen_count++] = query;
        if (!take_key(pair, equals + 1, url, mode_given, err, whole))
            return false;
        query += length;
        if (*query == '&') {
            ++query;
            // The loop would end here without complaint, so the empty last pair is refused by
            // hand. A bare '?' with nothing after it passes as an empty query.
            if (*query == '\0') {
                fprintf(err, "--srt=%s: the query ends with '&'\n", whole);
                return false;
            }
        }
    }
    return true;
}

} // namespace

const char *srt_mode_name(SrtMode mode) {
    switch (mode) {
    case SrtMode::caller:
        return "caller";
    case SrtMode::rendezvous:
        return "rendezvous";
    case SrtMode::listener:
        break;
    }
    return "listener";
}

// Splits the text at the first '?', parses host and port, then the keys, and settles the mode
// last. Everything goes into a local copy, so `url` is unchanged on failure.
bool parse_srt_url(const char *text, SrtUrl &url, FILE *err) {
    SrtUrl parsed;
    if (strncmp(text, SCHEME, sizeof SCHEME - 1) != 0) {
        fprintf(err, "--srt=%s: an SRT URL starts with srt://\n", text);
        return false;
    }
    const char *authority = text + sizeof SCHEME - 1;
    const char *query = strchr(authority, '?');
    const size_t authority_length =
        query != nullptr ? static_cast<size_t>(query - authority) : strlen(authority);
    if (!parse_authority(authority, authority_length, parsed, err, text))
        return false;
    bool mode_given = false;
    if (query != nullptr && !parse_query(query + 1, parsed, mode_given, err, text))
        return false;
    if (!mode_given)
        parsed.mode = parsed.host[0] == '\0' ? SrtMode::listener : SrtMode::caller;
    if (parsed.mode != SrtMode::listener && parsed.host[0] == '\0') {
        fprintf(err, "--srt=%s: a %s needs the host to reach, as srt://HOST:PORT\n", text,
                srt_mode_name(parsed.mode));
        return false;
    }
    url = parsed;
    return true;
}
