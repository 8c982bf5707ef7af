// The server program's text commands: scripting rules, sending requests and
// reading back what came in.
//
//   rule METHOD PATH CODE [loc=TEXT] [how=silence|separate|other] [times=N]
//   req METHOD PATH [q=QUERY] [ct=N] [accept=N] [obs=N] [hex=HEX] [wait=MS]
//   log [FROM]             every datagram from index FROM on, one "rx" line each
//   wait TEXT MS           the first datagram whose line holds TEXT
//   notes TOKEN            the notifications of an observation
//   forget TOKEN           drop an observation here: its next notification gets a RST
//   location               where the client is registered
#include <sstream>

#include "e2e/peers/lwm2m_server/lwm2m_server.h"

namespace lwm2m_peer {

namespace {

// One command: its `run` gets the stream just behind the name and returns the whole reply, closing
// line included.
struct Command {
    const char *name;
    std::string (*run)(Server &, std::istringstream &);
};

// The table's order is that of the CoAP codes, so index plus one is the method code. Lower-case
// names are not found.
int method_code(const std::string &name) {
    static const char *const names[] = {"GET", "POST", "PUT", "DELETE"};
    for (int i = 0; i < 4; i++)
        if (name == names[i]) return i + 1;
    return -1;
}

// "4.03" -> 0x83; -1 when it is no response code.
int response_code(const std::string &text) {
    unsigned cls = 0, detail = 0;
    char dot = 0;
    // The class must be one of 2 to 5, and a detail above 31 would spill into the class bits.
    if (sscanf(text.c_str(), "%1u%c%2u", &cls, &dot, &detail) != 3 || dot != '.' || cls < 2 || cls > 5 ||
        detail > 31)
        return -1;
    return int(cls << 5 | detail);
}

// Prints numbers for every code, with no method names for 0 to 4, since only codes of responses
// come here.
std::string code_text(uint8_t code) {
    char text[8];
    snprintf(text, sizeof text, "%u.%02u", unsigned(code >> 5), unsigned(code & 31));
    return text;
}

// Splits at the first '=' only, so "q=pmin=10&pmax=60" gives the key "q" and the value
// "pmin=10&pmax=60".
bool key_value(const std::string &word, std::string *key, std::string *value) {
    size_t eq = word.find('=');
    if (eq == std::string::npos) return false;
    *key = word.substr(0, eq);
    *value = word.substr(eq + 1);
    return true;
}

bool number(const std::string &text, long *out) {
    char *end = nullptr;
    *out = strtol(text.c_str(), &end, 10);
    // The whole text must be a number: "12x" stops at the x and fails. Empty text needs its own
    // test, as strtol() would also end on the final zero there.
    return !text.empty() && *end == 0;
}

std::string response_line(const Response &r) {
    // A request without an answer still ends in "ok", because the command itself worked.
    // run_notes() cuts this text by position, so the "rsp" in front and the "ok" line at the end
    // must keep their length.
    if (!r.ok) return "rsp none tok=" + to_hex(r.token) + "\nok\n";
    return "rsp " + code_text(r.code) +
           " ct=" + (r.content_format < 0 ? "-" : std::to_string(r.content_format)) +
           " obs=" + (r.observe < 0 ? "-" : std::to_string(r.observe)) + " tok=" + to_hex(r.token) +
           " loc=" + r.location + " hex=" + to_hex(r.payload) + "\nok\n";
}

std::string run_rule(Server &server, std::istringstream &in) {
    std::string method, path, code, word, key, value;
    in >> method >> path >> code;
    Rule rule;
    int m = method_code(method), c = response_code(code);
    if (m < 0 || c < 0 || path.empty()) return "error usage: rule METHOD PATH CODE [options]\n";
    rule.method = uint8_t(m);
    // Reading words from a stream never yields an empty one, so "-" stands for the prefix that
    // fits any path.
    rule.path = path == "-" ? "" : path;
    rule.code = uint8_t(c);
    long n = 0;
    while (in >> word) {
        if (!key_value(word, &key, &value)) return "error bad option " + word + "\n";
        if (key == "loc") {
            // "loc=" with nothing behind it sets an empty location, meaning no Location-Path;
            // leaving the option out lets the server pick one.
            rule.location = value;
        } else if (key == "how" && (value == "silence" || value == "separate" || value == "other")) {
            rule.how = value == "silence"    ? Reply::silence
                       : value == "separate" ? Reply::separate
                                             : Reply::other_port;
        } else if (key == "times" && number(value, &n)) {
            rule.times = int(n);
        } else {
            return "error bad option " + word + "\n";
        }
    }
    // Reached only when every option was good, so a failed command adds no rule.
    server.add_rule(rule);
    return "ok\n";
}

std::string run_request(Server &server, std::istringstream &in) {
    std::string method, word, key, value;
    Request request;
    in >> method >> request.path;
    int m = method_code(method);
    if (m < 0 || request.path.empty()) return "error usage: req METHOD PATH [options]\n";
    request.method = uint8_t(m);
    long n = 0, wait_ms = 5000;
    while (in >> word) {
        if (!key_value(word, &key, &value)) return "error bad option " + word + "\n";
        if (key == "q") {
            request.query = value;
        } else if (key == "hex") {
            request.payload = from_hex(value);
            // from_hex() returns nothing both for bad text and for empty text, and "hex=" is a
            // valid empty payload.
            if (request.payload.empty() && !value.empty()) return "error bad hex\n";
        } else if (!number(value, &n)) {
            return "error bad option " + word + "\n";
        } else if (key == "ct") {
            request.content_format = int(n);
        } else if (key == "accept") {
            request.accept = int(n);
        } else if (key == "obs") {
            request.observe = n;
        } else if (key == "wait") {
            wait_ms = n;
        } else {
            return "error bad option " + word + "\n";
        }
    }
    // Blocks until the answer comes or `wait` milliseconds, 5000 by default, have passed.
    return response_line(server.request(request, std::chrono::milliseconds(wait_ms)));
}

std::string run_log(Server &server, std::istringstream &in) {
    long from = 0;
    std::string word;
    if (in >> word && !number(word, &from)) return "error usage: log [FROM]\n";
    // Works on a copy, so the lines are built without holding up the server thread.
    std::vector<Message> all = server.received();
    std::string out;
    // A negative start counts as 0, and one past the end prints just "ok".
    for (size_t i = size_t(from < 0 ? 0 : from); i < all.size(); i++)
        out += "rx " + std::to_string(i) + " " + all[i].describe() + "\n";
    return out + "ok\n";
}

std::string run_wait(Server &server, std::istringstream &in) {
    std::string text, ms;
    long n = 0;
    // TEXT is one word without blanks, so it can cover one field of the line: "path=/rd" finds
    // that path and "/rd/1" alike.
    if (!(in >> text >> ms) || !number(ms, &n)) return "error usage: wait TEXT MS\n";
    // The search starts at the first recorded datagram, so one that came before the command also
    // counts.
    auto m = server.wait_for([&](const Message &x) { return x.describe().find(text) != std::string::npos; },
                             std::chrono::milliseconds(n));
    return m ? "rx " + m->describe() + "\nok\n" : "error timeout\n";
}

std::string run_notes(Server &server, std::istringstream &in) {
    std::string token;
    in >> token;
    std::string out;
    for (const Response &r : server.notifications(from_hex(token))) {
        std::string line = response_line(r);
        // Puts "note" in place of the leading three letters and drops the closing three
        // characters, "ok" and its line end: "rsp X\nok\n" has 9 characters, and the 3 kept from
        // position 3 are " X\n".
        out += "note" + line.substr(3, line.size() - 3 - 3);
    }
    return out + "ok\n";
}

// Answers "ok" for an unknown token as well, since erasing a missing entry does nothing.
std::string run_forget(Server &server, std::istringstream &in) {
    std::string token;
    in >> token;
    server.forget_observation(from_hex(token));
    return "ok\n";
}

std::string run_location(Server &server, std::istringstream &) {
    return "location " + server.location() + "\nok\n";
}

const Command kCommands[] = {
    {"rule", run_rule},   {"req", run_request},   {"log", run_log},           {"wait", run_wait},
    {"notes", run_notes}, {"forget", run_forget}, {"location", run_location},
};

}  // namespace

// Runs one command and returns its reply. A blank line is no error and gets a plain "ok"; names
// must match the table exactly.
std::string control_line(Server &server, const std::string &line) {
    std::istringstream in(line);
    std::string name;
    if (!(in >> name)) return "ok\n";
    for (const Command &c : kCommands)
        if (name == c.name) return c.run(server, in);
    return "error unknown command " + name + "\n";
}

}  // namespace lwm2m_peer
