/*
 * Maps field type keys to their packed form and conversions, and turns raw bytes into text.
 * find_type searches the table that mdtype_spec builds once on first use, so the pointers it
 * returns stay valid until the program ends. The UTF-8 helpers work apart from that table: one
 * only tests the bytes, the other yields text whatever they hold.
 */
#include "link/mdtype.h"

#include <QStringDecoder>

namespace mdtype {

const std::vector<TypeSpec>& mdtype_spec() {
  static const std::vector<TypeSpec> table{
      {"i8", 'b', 1, Kind::Int, true, CAST_NONE, CAST_NONE},
      {"u8", 'B', 1, Kind::Int, false, CAST_NONE, CAST_NONE},
      {"i16", 'h', 2, Kind::Int, true, CAST_NONE, CAST_NONE},
      {"u16", 'H', 2, Kind::Int, false, CAST_NONE, CAST_NONE},
      {"i32", 'i', 4, Kind::Int, true, CAST_NONE, CAST_NONE},
      {"u32", 'I', 4, Kind::Int, false, CAST_NONE, CAST_NONE},
      {"f32", 'f', 4, Kind::Float, true, CAST_NONE, CAST_NONE},
      {"f64", 'd', 8, Kind::Float, true, CAST_NONE, CAST_NONE},
      {"zstr", 's', 1, Kind::Bytes, false, CAST_STR_ENCODE, CAST_BYTES_DECODE_TRIM},
      {"json", 's', 1, Kind::Bytes, false, CAST_JSON_DUMPB, CAST_JSON_LOADB},
      {"obj", 's', 1, Kind::Bytes, false, CAST_OBJ_DUMPB, CAST_OBJ_LOADB},
      {"int", 'i', 4, Kind::Int, true, CAST_NONE, CAST_NONE},
      {"float", 'd', 8, Kind::Float, true, CAST_NONE, CAST_NONE},
      {"str", 's', 1, Kind::Bytes, false, CAST_STR_ENCODE, CAST_BYTES_DECODE},
      {"bytes", 's', 1, Kind::Bytes, false, CAST_NONE, CAST_NONE},
      {"bytearray", 's', 1, Kind::Bytes, false, CAST_NONE, CAST_BYTEARRAY},
  };
  return table;
}

const TypeSpec* find_type(const QString& key) {
  for (const auto& t : mdtype_spec())
    if (t.key == key) return &t;
  return nullptr;
}

bool is_valid_utf8(const QByteArray& raw) {
  QStringDecoder dec(QStringDecoder::Utf8,
                     QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
  // Decoding is lazy: converting the result to a QString does the work, so hasError() tells
  // nothing before this line. The Stateless flag makes a sequence cut off at the end an error.
  QString s = dec.decode(raw);
  return !dec.hasError();
}

QString safety_bytes_decode(const QByteArray& raw) {
  qsizetype n = raw.size();
  while (n > 0 && raw[n - 1] == '\0') --n;
  const QByteArray body = raw.left(n);
  QStringDecoder dec(QStringDecoder::Utf8,
                     QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
  QString s = dec.decode(body);
  if (!dec.hasError()) return s;
  QString out;
  out.reserve(body.size());
  for (char c : body) out.append(static_cast<unsigned char>(c) < 0x80 ? QChar(c) : QChar('?'));
  return out;
}

}  // namespace mdtype
