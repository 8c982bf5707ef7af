// The host check of a peer certificate when the host is an IP address: the
// library matches a name host against the certificate's DNS entries and common
// name, but knows nothing of its IP entries. Pure functions on the
// certificate's DER bytes; the verification callback calls them for the leaf.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The address bytes of an IPv4 or IPv6 literal (4 or 16 written to out), or 0
// when the text is no address.
size_t ssl_host_ip_parse(const char *text, uint8_t out[16]);

enum class ssl_ip_match : uint8_t {
    match,         // an IP entry of the subject alternative names is the address
    mismatch,      // alternative names, none of them this address
    no_alt_names,  // no alternative names: the common name is the one to compare
    malformed,     // the bytes are no certificate this parser can walk
};

ssl_ip_match ssl_cert_ip_match(const uint8_t *der, size_t len, const uint8_t *ip, size_t ip_len);
