#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace tandrel {

inline constexpr const char *VERSION_FILE = "git-hash";
inline constexpr const char *UNCONTROLLED_VERSION = "Uncontrolled version";

// The version hash held in the bytes of a version file: decoded as UTF-8, or failing that
// as UTF-16 little-endian (both strict), line ends turned into line feeds, every character
// outside ASCII dropped (a byte-order mark with them), nothing trimmed. UNCONTROLLED_VERSION
// when the bytes are valid in neither encoding.
std::string version_hash_from_bytes(std::string_view bytes);

// The version hash of the file at path; UNCONTROLLED_VERSION when it cannot be read.
std::string read_version_hash(const QString &path = QString::fromLatin1(VERSION_FILE));

} // namespace tandrel
