#pragma once

// The character classes of an AT command line (ITU-T V.250), for both ends
// of the AT line: the firmware's command scanner and tokenizer, and the
// simulated modem's parser.

constexpr bool at_is_digit(char c) {
    return c >= '0' && c <= '9';
}

constexpr bool at_is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr char at_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// A character of an extended command's name after its prefix: letters,
// digits and ! % - . / : _
constexpr bool at_is_name_char(char c) {
    switch (c) {
        case '!':
        case '%':
        case '-':
        case '.':
        case '/':
        case ':':
        case '_':
            return true;
        default:
            return at_is_alpha(c) || at_is_digit(c);
    }
}
