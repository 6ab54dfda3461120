#pragma once
// The service's key pins: SHA-256 digests of DER SubjectPublicKeyInfo structures, in standard
// base64 with padding. A connection to the service's domain is accepted only when a verified
// path to a compiled-in anchor holds one of these keys.
//
// Nine pins are the keys of anchors in PUBLIC_ROOT_ANCHORS, chosen so that a certificate from
// any of the large ACME and cloud issuers the service may use keeps working when the service
// rotates its leaf key or intermediate:
//   ISRG Root X1, ISRG Root X2, GTS Root R1, GTS Root R2, GTS Root R3, GTS Root R4,
//   DigiCert Global Root G2, DigiCert Global Root G3, USERTrust RSA Certification Authority.
// The other five match no anchor and so can only match a leaf or intermediate key. They stand
// for the service's own primary and backup leaf keys; the values here are digests of five
// P-256 keys made for this build whose private halves were never kept, and a deployment
// replaces them with the digests of its own keys.
//
// Tests check the split (nine match a table anchor, five none) and that every text parses.

#include <array>
#include <string_view>

namespace quelt::net {

inline constexpr std::array<std::string_view, 14> SERVICE_KEY_PINS = {
    "C5+lpZ7tcVwmwQIMcRtPbsQtWLABXhQzejna0wHFr8M=",  // ISRG Root X1
    "diGVwiVYbubAI3RW4hB9xU8e/CH2GnkuvVFZE8zmgzI=",  // ISRG Root X2
    "hxqRlPTu1bMS/0DITB1SSu0vd4u/8l8TjPgfaAp63Gc=",  // GTS Root R1
    "Vfd95BwDeSQo+NUYxVEEIlvkOlWY2SalKK1lPhzOx78=",  // GTS Root R2
    "QXnt2YHvdHR3tJYmQIr0Paosp6t/nggsEGD4QJZ3Q0g=",  // GTS Root R3
    "mEflZT5enoR1FuXLgYYGqnVEoZvmf9c2bVBpiOjYQ0c=",  // GTS Root R4
    "i7WTqTvh0OioIruIfFR4kMPnBqrS2rdiVPl/s2uC/CY=",  // DigiCert Global Root G2
    "uUwZgwDOxcBXrQcntwu+kYFpkiVkOaezL0WYEZ3anJc=",  // DigiCert Global Root G3
    "x4QzPSC810K5/cMjb05Qm4k3Bw5zBn4lTdO/nEW/Td4=",  // USERTrust RSA Certification Authority
    "Q63O9W4Z1gSl3d0zOFTZ/TMRe3A3Bv769y5LGKsqTgM=",  // service key, primary
    "LCKmADDVxUS9d0vFkZ6cB/ZCgyPpaZp6E9/1kstiBkg=",  // service key, backup 1
    "IHjixWUQDkwpPdgg/hpJqNkRlHymwyBC+NRMUyFMI24=",  // service key, backup 2
    "iRb3PQdLzQXirofLU2B7eIO46svC85Y82vz6afBY/08=",  // service key, backup 3
    "k4EbhSRCg+3XNh88c4H3tujxCbx0pZhKHtig/a2UX0I=",  // service key, backup 4
};

}  // namespace quelt::net
