#pragma once
// Field types of binary records: packed form, element size and the
// conversions applied when a value is encoded or decoded.

#include <QByteArray>
#include <QString>

#include <vector>

namespace mdtype {

enum Cast : int {
  CAST_NONE = 0,
  CAST_STR_ENCODE = 1,
  CAST_BYTES_DECODE = 2,
  CAST_BYTES_DECODE_TRIM = 3,
  CAST_BYTEARRAY = 8,
  CAST_JSON_DUMPB = 10,
  CAST_JSON_LOADB = 11,
  CAST_OBJ_DUMPB = 12,
  CAST_OBJ_LOADB = 13,
};

enum class Kind { Int, Float, Bytes };

enum class ByteOrder { Little, Big };
inline constexpr ByteOrder default_byteorder = ByteOrder::Little;

struct TypeSpec {
  QString key;  // "u8", "zstr", ...
  char code;    // packed form letter: b B h H i I f d s
  int size;     // element size in bytes (1 for byte strings)
  Kind kind;
  bool is_signed;
  Cast cast;    // encode conversion
  Cast uncast;  // decode conversion
};

// Native types: "int" (signed 32-bit), "float" (double), "str" (strict UTF-8),
// "bytes" and "bytearray" (raw bytes).
const std::vector<TypeSpec>& mdtype_spec();

// nullptr for an unknown key.
const TypeSpec* find_type(const QString& key);

// Drops trailing zero bytes and decodes UTF-8; on invalid UTF-8 falls back to
// ASCII with "?" for each byte above 0x7F. Never fails.
QString safety_bytes_decode(const QByteArray& raw);

// True when `raw` is valid UTF-8.
bool is_valid_utf8(const QByteArray& raw);

}  // namespace mdtype
