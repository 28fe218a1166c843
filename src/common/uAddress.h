#pragma once

#include <QString>

// Four decimal numbers 0-255 separated by points, without leading zeros (what inet_pton accepts).
bool IsDottedIPv4(const QString& text);

enum class THostKind
{
    Invalid,
    IPv4,
    IPv6, // possibly with a zone: "fe80::1%eth0"
    Name,
};

// A host entry of the grid, checked and brought to the one form it is stored and compared under.
struct THostEntry
{
    THostKind Kind = THostKind::Invalid;
    // Dotted IPv4; IPv6 as RFC 5952 writes it (an IPv4-mapped one as its IPv4 address); a name lower-cased and
    // in its ASCII (IDNA) form. Empty when refused.
    QString Text;
    // Why the entry was refused, in the operator's language.
    QString Error;
};

// The rules every new host entry passes. Refused: spaces, a port, brackets around anything but an address,
// unspecified and multicast addresses, a zone naming no interface of this machine, a name with a final point, a
// name of more than 253 characters or with a label outside 1-63 letters, digits and inner hyphens, and a
// name the resolver would read as a number (127.1, 1.2.3.999).
THostEntry CheckHostEntry(const QString& entry);

// The kind of a stored entry, without the checks that depend on this machine (the zone's interface): the ping
// cycle and the sort order use it on every row.
THostKind HostKindOf(const QString& stored);

// RFC 5952 text of 16 address bytes: lower case, no leading zeros, the longest run of two or more zero groups
// shortened to "::" (the first of equal runs), never the dotted tail glibc's inet_ntop writes for ::a.b.c.d.
QString CanonicalIPv6(const unsigned char bytes[16]);
