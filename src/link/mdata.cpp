/*
 * Converts between keyed values and packed binary records. A MemData is built from a field table
 * that fixes the offset, size and codec of each field; dumps() packs the values in table order,
 * and loads() decodes the whole record before it stores anything, so a bad buffer leaves the old
 * values in place. MdValue carries a single value of varying type, and MdMap an ordered set of
 * keyed values for updates and exports. An array field keeps its elements in a nested MemData,
 * with a copy of them in its own value, and both must change together. Whether a value suits its
 * field's type is checked when it is packed, not when it is set.
 */
#include "link/mdata.h"

#include "utils/utils.h"

#include <QDataStream>
#include <QIODevice>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

using mdtype::ByteOrder;
using mdtype::Kind;

namespace {

// JSON text for display: a string holding invalid UTF-8 must not make a log
// line or a diagnostic throw, so such bytes are shown replaced.
QString json_display_text(const MdValue::Json& j) {
  return QString::fromStdString(j.dump(-1, ' ', false, MdValue::Json::error_handler_t::replace));
}

}  // namespace

// ---------------------------------------------------------------- MdValue

MdValue MdValue::obj(const QVariant& v) {
  // Holds the variant as it is, where fromVariant would first unpack a number, text or list.
  MdValue m;
  m.v_ = v;
  return m;
}

// Doubles are cut toward zero (3.9 gives 3, -3.9 gives -3), and text must be a whole decimal
// number, so "12.5" fails. Any failure returns 0, which only `ok` tells apart from a real 0.
qint64 MdValue::toInt(bool* ok) const {
  bool good = true;
  qint64 r = 0;
  if (isInt()) {
    r = std::get<qint64>(v_);
  } else if (isDouble()) {
    const double d = std::get<double>(v_);
    // The bound lies just under 2^63 (about 9.223e18), because converting a double outside the
    // qint64 range is undefined.
    good = std::isfinite(d) && std::fabs(d) < 9.2e18;
    r = good ? qint64(d) : 0;
  } else if (isText()) {
    r = std::get<QString>(v_).trimmed().toLongLong(&good);
  } else {
    good = false;
  }
  if (ok) *ok = good;
  return r;
}

// Unlike toInt, infinities and NaN held as doubles pass through with ok set. Whole numbers beyond
// 2^53 may be rounded.
double MdValue::toDouble(bool* ok) const {
  bool good = true;
  double r = 0;
  if (isInt()) r = double(std::get<qint64>(v_));
  else if (isDouble()) r = std::get<double>(v_);
  else if (isText()) r = std::get<QString>(v_).trimmed().toDouble(&good);
  else good = false;
  if (ok) *ok = good;
  return good ? r : 0;
}

// Meant for reading, not for a round trip: doubles keep 15 significant digits, bytes become hex,
// and null gives an empty string.
QString MdValue::toText() const {
  if (isInt()) return QString::number(std::get<qint64>(v_));
  if (isDouble()) return QString::number(std::get<double>(v_), 'g', 15);
  if (isText()) return std::get<QString>(v_);
  if (isBytes()) return QString::fromLatin1(std::get<QByteArray>(v_).toHex());
  if (isList()) {
    QStringList parts;
    for (const auto& e : std::get<List>(v_)) parts << e.toText();
    return "[" + parts.join(", ") + "]";
  }
  if (isJson()) return json_display_text(std::get<Json>(v_));
  if (isObj()) return std::get<QVariant>(v_).toString();
  return {};
}

// Only bytes and text have a byte form here; a number or list gives an empty array, not an error.
QByteArray MdValue::toBytes() const {
  if (isBytes()) return std::get<QByteArray>(v_);
  if (isText()) return std::get<QString>(v_).toUtf8();
  return {};
}

const MdValue::List& MdValue::toList() const {
  // Static, so the reference returned for a value that is no list stays valid after the call.
  static const List empty;
  return isList() ? std::get<List>(v_) : empty;
}

// Bytes and objects turn into JSON strings, so reading the result back with fromJson gives text in
// their place.
MdValue::Json MdValue::toJson() const {
  if (isInt()) return std::get<qint64>(v_);
  if (isDouble()) return std::get<double>(v_);
  if (isText()) return std::get<QString>(v_).toStdString();
  if (isBytes()) return std::get<QByteArray>(v_).toHex().toStdString();
  if (isList()) {
    Json a = Json::array();
    for (const auto& e : std::get<List>(v_)) a.push_back(e.toJson());
    return a;
  }
  if (isJson()) return std::get<Json>(v_);
  if (isObj()) return std::get<QVariant>(v_).toString().toStdString();
  return nullptr;
}

QVariant MdValue::toVariant() const {
  if (isInt()) return QVariant::fromValue(std::get<qint64>(v_));
  if (isDouble()) return std::get<double>(v_);
  if (isText()) return std::get<QString>(v_);
  if (isBytes()) return std::get<QByteArray>(v_);
  if (isList()) {
    QVariantList l;
    for (const auto& e : std::get<List>(v_)) l << e.toVariant();
    return l;
  }
  // JSON leaves as its text, not as a variant tree, so fromVariant would bring it back as text.
  if (isJson()) return json_display_text(std::get<Json>(v_));
  if (isObj()) return std::get<QVariant>(v_);
  return {};
}

// Bools and the integer types become whole numbers, lists are converted element by element, and a
// type with no case here is kept whole as an obj.
MdValue MdValue::fromVariant(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::UnknownType: return {};
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar: return v.toLongLong();
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
      const auto u = v.toULongLong();
      // Integers are held as qint64. An unsigned value above 2^63-1 becomes a double and loses its
      // low digits: 18446744073709551615 turns into about 1.8446744073709552e19.
      if (u <= quint64(std::numeric_limits<qint64>::max())) return qint64(u);
      return double(u);
    }
    case QMetaType::Float:
    case QMetaType::Double: return v.toDouble();
    case QMetaType::QString: return v.toString();
    case QMetaType::QByteArray: return v.toByteArray();
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
      List l;
      for (const auto& e : v.toList()) l.push_back(fromVariant(e));
      return l;
    }
    default: return obj(v);
  }
}

MdValue MdValue::fromJson(const Json& j) {
  if (j.is_null()) return {};
  if (j.is_boolean()) return j.get<bool>() ? 1 : 0;
  // Tested before is_number_integer, which is also true for unsigned numbers and would send values
  // above 2^63-1 through the signed conversion.
  if (j.is_number_unsigned()) {
    const auto u = j.get<quint64>();
    if (u <= quint64(std::numeric_limits<qint64>::max())) return qint64(u);
    return double(u);
  }
  if (j.is_number_integer()) return j.get<qint64>();
  if (j.is_number_float()) return j.get<double>();
  if (j.is_string()) return QString::fromStdString(j.get<std::string>());
  if (j.is_array()) {
    List l;
    for (const auto& e : j) l.push_back(fromJson(e));
    return l;
  }
  // What remains, such as an object, is kept as JSON and not taken apart.
  return MdValue(j);
}

QString MdValue::typeName() const {
  // Indexed by the variant's active alternative, so these names must stay in the order in which v_
  // declares its types.
  static const char* names[] = {"null", "int", "double", "text", "bytes", "list", "json", "obj"};
  return names[v_.index()];
}

// An int equals a double of the same value, so 1 equals 1.0, but the text "1" equals neither. Two
// ints are compared as ints, because as doubles 9007199254740993 and 9007199254740992 would look
// equal.
bool MdValue::operator==(const MdValue& o) const {
  if (isInt() && o.isInt()) return std::get<qint64>(v_) == std::get<qint64>(o.v_);
  if (isNumber() && o.isNumber()) return toDouble() == o.toDouble();
  return v_ == o.v_;
}

// ---------------------------------------------------------------- MdMap

MdMap::MdMap(std::initializer_list<Item> items) {
  // A repeated key keeps its first position and takes the last value.
  for (const auto& it : items) insert(it.first, it.second);
}

const MdValue* MdMap::find(const QString& k) const {
  for (const auto& it : items_)
    if (it.first == k) return &it.second;
  return nullptr;
}

MdValue* MdMap::find(const QString& k) {
  for (auto& it : items_)
    if (it.first == k) return &it.second;
  return nullptr;
}

MdValue MdMap::value(const QString& k, const MdValue& def) const {
  const MdValue* v = find(k);
  return v ? *v : def;
}

// A missing key is appended with a null value, so even reading through this operator can grow the
// map; find and value do not.
MdValue& MdMap::operator[](const QString& k) {
  if (MdValue* v = find(k)) return *v;
  items_.emplace_back(k, MdValue{});
  return items_.back().second;
}

void MdMap::insert(const QString& k, MdValue v) { (*this)[k] = std::move(v); }

bool MdMap::remove(const QString& k) {
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->first == k) {
      items_.erase(it);
      return true;
    }
  }
  return false;
}

// Values from `other` win for keys in both maps; its new keys are appended in its order.
void MdMap::merge(const MdMap& other) {
  for (const auto& it : other.items_) insert(it.first, it.second);
}

QStringList MdMap::keys() const {
  QStringList out;
  for (const auto& it : items_) out << it.first;
  return out;
}

// Order does not count. Insertion goes through operator[], which keeps keys unique, so equal sizes
// and a match for each key here are enough.
bool MdMap::operator==(const MdMap& o) const {
  if (size() != o.size()) return false;
  for (const auto& it : items_) {
    const MdValue* v = o.find(it.first);
    if (!v || !(*v == it.second)) return false;
  }
  return true;
}

MdValue::Json MdMap::toJson() const {
  MdValue::Json j = MdValue::Json::object();
  for (const auto& it : items_) j[it.first.toStdString()] = it.second.toJson();
  return j;
}

// Replaces invalid UTF-8 instead of throwing, so the text may differ from the stored data; packing
// a JSON field uses the strict form.
QString MdMap::dump() const {
  return QString::fromStdString(toJson().dump(-1, ' ', false, MdValue::Json::error_handler_t::replace));
}

// A QVariantMap sorts by key, so the insertion order is lost here.
QVariantMap MdMap::toVariantMap() const {
  QVariantMap m;
  for (const auto& it : items_) m.insert(it.first, it.second.toVariant());
  return m;
}

// Anything but a JSON object, null included, gives an empty map.
MdMap MdMap::fromJson(const MdValue::Json& j) {
  MdMap m;
  if (!j.is_object()) return m;
  for (const auto& [k, v] : j.items()) m.insert(QString::fromStdString(k), MdValue::fromJson(v));
  return m;
}

// ---------------------------------------------------------------- encoding helpers

namespace {

QString quoted(const QString& key) { return "'" + key + "'"; }

// Writes the low `size` bytes of u. For 0x0102 in two bytes, little-endian shifts by 0 then 8 and
// gives 02 01; big-endian shifts by 8 then 0 and gives 01 02.
void put_uint(QByteArray& out, quint64 u, int size, ByteOrder order) {
  for (int i = 0; i < size; ++i) {
    const int shift = order == ByteOrder::Little ? 8 * i : 8 * (size - 1 - i);
    out.append(char((u >> shift) & 0xFF));
  }
}

quint64 get_uint(const char* p, int size, ByteOrder order) {
  quint64 u = 0;
  for (int i = 0; i < size; ++i) {
    const int shift = order == ByteOrder::Little ? 8 * i : 8 * (size - 1 - i);
    // The unsigned cast matters where char is signed: a byte FF would otherwise widen to all ones
    // and overwrite the bytes above it.
    u |= quint64(static_cast<unsigned char>(p[i])) << shift;
  }
  return u;
}

// UTF-8 bytes cut to at most `n` without splitting a character.
QByteArray cut_utf8(const QByteArray& b, qsizetype n) {
  if (b.size() <= n) return b;
  // b[end] is the first byte left out. If it is a continuation byte, the cut falls inside a
  // character and moves back to its lead byte: for 61 C3 A9 and n = 2, A9 moves end to 1, and only
  // 61 is kept.
  qsizetype end = n;
  while (end > 0 && (static_cast<unsigned char>(b[end]) & 0xC0) == 0x80) --end;
  return b.left(end);
}

QByteArray encode_int(const MemField& f) {
  const auto& t = *f.type;
  // No conversion is tried: a double is refused even when it is whole, and so is numeric text.
  if (!f.value.isInt())
    throw MdError(QString("field[%1] %2 needs a whole number, got %3 (%4)")
                      .arg(quoted(f.key), t.key, f.value.toText(), f.value.typeName()));
  const qint64 v = f.value.toInt();
  const int bits = 8 * t.size;
  qint64 lo = 0;
  qint64 hi = 0;
  // The limits follow from the width: two bytes give -32768 to 32767 when signed and 0 to 65535
  // when unsigned.
  if (t.is_signed) {
    lo = -(qint64(1) << (bits - 1));
    hi = (qint64(1) << (bits - 1)) - 1;
  } else {
    // An 8-byte unsigned field stops at 2^63-1, the most a qint64 value can hold; shifting by 64
    // bits would be undefined.
    hi = bits >= 63 ? std::numeric_limits<qint64>::max() : (qint64(1) << bits) - 1;
  }
  if (v < lo || v > hi)
    throw MdError(QString("field[%1] value(%2) out of range of %3 (%4 to %5)")
                      .arg(quoted(f.key))
                      .arg(v)
                      .arg(t.key)
                      .arg(lo)
                      .arg(hi));
  QByteArray out;
  put_uint(out, quint64(v), t.size, f.order);
  return out;
}

QByteArray encode_float(const MemField& f) {
  if (!f.value.isNumber())
    throw MdError(QString("field[%1] %2 needs a number, got %3 (%4)")
                      .arg(quoted(f.key), f.type->key, f.value.toText(), f.value.typeName()));
  const double d = f.value.toDouble();
  QByteArray out;
  if (f.type->size == 4) {
    // Only finite values are refused for size. Infinities and NaN have f32 forms of their own and
    // go through.
    if (std::isfinite(d) && std::fabs(d) > FLT_MAX)
      throw MdError(QString("field[%1] value(%2) too large for f32").arg(quoted(f.key)).arg(d));
    const float x = float(d);
    // Copies the bit pattern so that put_uint can order its bytes: 1.0 is 3F800000, written
    // little-endian as 00 00 80 3F.
    quint32 u = 0;
    std::memcpy(&u, &x, 4);
    put_uint(out, u, 4, f.order);
  } else {
    quint64 u = 0;
    std::memcpy(&u, &d, 8);
    put_uint(out, u, 8, f.order);
  }
  return out;
}

// Brings a value to exactly f.size bytes according to the field's cast. Text that is too long is
// shortened, while JSON and objects are refused, since a shortened one could not be read back.
QByteArray encode_bytes(const MemField& f) {
  const qsizetype n = f.size;
  switch (f.cast) {
    case mdtype::CAST_STR_ENCODE: {
      if (!f.value.isText())
        throw MdError(QString("field[%1] %2 needs text, got %3").arg(quoted(f.key), f.type->key, f.value.typeName()));
      return utils::fixed_bytes(cut_utf8(f.value.toText().toUtf8(), n), n);
    }
    case mdtype::CAST_JSON_DUMPB: {
      // Strict: text that is not valid UTF-8 is refused, never altered on its way out.
      QByteArray b;
      try {
        b = QByteArray::fromStdString(f.value.toJson().dump());
      } catch (const MdValue::Json::exception& e) {
        throw MdError(QString("field[%1] value cannot be written as JSON: %2").arg(quoted(f.key), e.what()));
      }
      if (b.size() > n)
        throw MdError(
            QString("field[%1] json text of %2 bytes exceeds %3 bytes").arg(quoted(f.key)).arg(b.size()).arg(n));
      return utils::fixed_bytes(b, n);
    }
    case mdtype::CAST_OBJ_DUMPB: {
      QByteArray b;
      QDataStream ds(&b, QIODevice::WriteOnly);
      // Fixed to the version that decode_bytes sets, because the stream's encoding of a variant
      // depends on it.
      ds.setVersion(QDataStream::Qt_6_0);
      // An obj is written as the variant inside it and other kinds are converted first. Reading
      // always yields an obj, so a plain number packed here returns wrapped.
      ds << (f.value.isObj() ? std::get<QVariant>(f.value.data()) : f.value.toVariant());
      if (b.size() > n)
        throw MdError(QString("field[%1] object of %2 bytes exceeds %3 bytes").arg(quoted(f.key)).arg(b.size()).arg(n));
      return utils::fixed_bytes(b, n);
    }
    default: {
      if (!f.value.isBytes())
        throw MdError(QString("field[%1] %2 needs bytes, got %3").arg(quoted(f.key), f.type->key, f.value.typeName()));
      return utils::fixed_bytes(f.value.toBytes(), n);
    }
  }
}

// The counterpart of encode_bytes, but steered by uncast rather than cast, so the two settings of
// a type must agree for a value to survive the round trip.
MdValue decode_bytes(const MemField& f, const QByteArray& b) {
  switch (f.uncast) {
    case mdtype::CAST_BYTES_DECODE_TRIM: return mdtype::safety_bytes_decode(b);
    case mdtype::CAST_BYTES_DECODE: {
      if (!mdtype::is_valid_utf8(b)) throw MdError(QString("field[%1] holds invalid UTF-8").arg(quoted(f.key)));
      return QString::fromUtf8(b);
    }
    case mdtype::CAST_JSON_LOADB: {
      // The field is zero-padded to its length; the padding is not JSON.
      qsizetype n = b.size();
      while (n > 0 && b[n - 1] == '\0') --n;
      // A field of zeros only leaves an empty text, which the parser rejects, so it is reported
      // like any other malformed JSON.
      try {
        return MdValue::fromJson(MdValue::Json::parse(b.left(n).toStdString()));
      } catch (const MdValue::Json::exception& e) {
        throw MdError(QString("field[%1] holds invalid JSON: %2").arg(quoted(f.key), e.what()));
      }
    }
    case mdtype::CAST_OBJ_LOADB: {
      QDataStream ds(b);
      ds.setVersion(QDataStream::Qt_6_0);
      QVariant v;
      ds >> v;
      // The read stops at the end of the variant, so padding behind it does no harm; a short or
      // damaged one shows in the status.
      if (ds.status() != QDataStream::Ok) throw MdError(QString("field[%1] holds no valid object").arg(quoted(f.key)));
      return MdValue::obj(v);
    }
    default: return b;
  }
}

// Reads f.size bytes from p without a check of its own; decode_all has already made sure that they
// are there.
MdValue decode_scalar(const MemField& f, const char* p) {
  const auto& t = *f.type;
  if (t.kind == Kind::Int) {
    const quint64 u = get_uint(p, t.size, f.order);
    if (t.is_signed && t.size < 8) {
      const int bits = 8 * t.size;
      // Extends the sign of a narrow integer. For the byte FE the sign bit is 80: FE xor 80 is 7E,
      // or 126, and 126 - 128 gives -2. At eight bytes the plain conversion is enough.
      const quint64 sign = quint64(1) << (bits - 1);
      return qint64(u ^ sign) - qint64(sign);
    }
    return qint64(u);
  }
  if (t.kind == Kind::Float) {
    if (t.size == 4) {
      const auto u = quint32(get_uint(p, 4, f.order));
      float x = 0;
      std::memcpy(&x, &u, 4);
      return double(x);
    }
    const quint64 u = get_uint(p, 8, f.order);
    double d = 0;
    std::memcpy(&d, &u, 8);
    return d;
  }
  // The constructor copies the bytes, so the decoded value does not depend on the caller's buffer.
  return decode_bytes(f, QByteArray(p, f.size));
}

}  // namespace

// ---------------------------------------------------------------- MemField

MemField::MemField() = default;
// Defined here because destroying ext needs the full type of MemData.
MemField::~MemField() = default;
MemField::MemField(MemField&&) noexcept = default;
MemField& MemField::operator=(MemField&&) noexcept = default;

// The nested record is cloned, so a change to an array in one copy does not show in the other. The
// type pointer is shared.
MemField::MemField(const MemField& o)
    : key(o.key),
      name(o.name),
      value(o.value),
      offset(o.offset),
      size(o.size),
      format(o.format),
      length(o.length),
      default_(o.default_),
      cast(o.cast),
      uncast(o.uncast),
      ext(o.ext ? std::make_unique<MemData>(*o.ext) : nullptr),
      type(o.type),
      order(o.order),
      range(o.range) {}

MemField& MemField::operator=(const MemField& o) {
  if (this != &o) {
    // The copy is made first and then moved in, so an exception while copying leaves this field as
    // it was.
    MemField tmp(o);
    *this = std::move(tmp);
  }
  return *this;
}

// An array field is packed from ext alone and its value is not looked at, which is why set() and
// commit() change both. Other fields need `type` to be set, as the MemData constructor does.
QByteArray MemField::raw() const {
  if (ext) return ext->dumps();
  switch (type->kind) {
    case Kind::Int: return encode_int(*this);
    case Kind::Float: return encode_float(*this);
    case Kind::Bytes: return encode_bytes(*this);
  }
  return {};
}

// A value that cannot be packed shows the reason in place of its bytes, so a field with a bad
// value can still be printed.
QString MemField::text() const {
  QString rawtext;
  try {
    rawtext = utils::bytes_hexs(raw(), "-");
  } catch (const MdError& e) {
    rawtext = QString("<%1>").arg(e.what());
  }
  return QString("MemField(%1, org=%2, size=%3, val=%4, raw=%5)")
      .arg(name)
      .arg(offset)
      .arg(size)
      .arg(value.toText(), rawtext);
}

// ---------------------------------------------------------------- MemData

MemData::MemData(const FieldTable& table, ByteOrder order) : table_(table), order_(order) {
  const QString bo = order == ByteOrder::Little ? "<" : ">";
  fields_.reserve(table_.size());
  for (const auto& d : table_) {
    // Keys must be unique because index_ maps each one to a single position.
    if (index_.contains(d.key)) throw MdError(QString("duplicate field key %1").arg(quoted(d.key)));
    const mdtype::TypeSpec* t = mdtype::find_type(d.dtype);
    if (!t) throw MdError(QString("field[%1] has unknown type '%2'").arg(quoted(d.key), d.dtype));
    if (d.length < 0) throw MdError(QString("field[%1] has negative length").arg(quoted(d.key)));
    MemField f;
    f.key = d.key;
    f.name = d.name.isEmpty() ? d.key : d.name;
    f.length = d.length;
    f.default_ = d.default_;
    f.type = t;
    f.order = order;
    f.range = d.range;
    // Fields follow one another without alignment gaps: one of 1 byte and then one of 4 get
    // offsets 0 and 1, and the record is 5 bytes long.
    f.offset = size_;
    // For numbers a length above 0 makes an array, so length 1 is an array of one and length 0 a
    // plain scalar. For byte types the length is the size in bytes.
    if (t->kind != Kind::Bytes && d.length > 0) {
      MdValue::List defs;
      if (d.default_.isList()) defs = d.default_.toList();
      else if (d.default_.isBytes())
        for (char c : d.default_.toBytes()) defs.push_back(int(static_cast<unsigned char>(c)));
      // Too few defaults are an error, but extra ones are ignored: a length of 4 takes the first
      // four of six.
      if (qsizetype(defs.size()) < d.length)
        throw MdError(QString("field[%1] needs %2 element defaults").arg(quoted(d.key)).arg(d.length));
      // Elements are keyed "0", "1" and so on, which set() relies on. Their own length is 0, so
      // nesting goes one level deep.
      FieldTable elems;
      for (int i = 0; i < d.length; ++i)
        elems.push_back({QString::number(i), QString("%1[%2]").arg(f.name).arg(i), d.dtype, 0, defs[size_t(i)]});
      f.ext = std::make_unique<MemData>(elems, order);
      f.size = f.ext->calc_size();
      f.format = QString("%1%2s").arg(bo).arg(f.size);
      f.value = MdValue(f.ext->values());
    } else {
      f.cast = t->cast;
      f.uncast = t->uncast;
      // A byte field given length 0 still takes one byte.
      f.size = t->kind == Kind::Bytes ? std::max(d.length, 1) : t->size;
      f.format = t->kind == Kind::Bytes ? QString("%1%2s").arg(bo).arg(f.size) : bo + QChar(t->code);
      // The default is stored unchecked; one of the wrong type fails only when the field is
      // packed.
      f.value = d.default_;
    }
    size_ += f.size;
    // Must come before the push: the current count is the position the field is about to take, and
    // f is empty of its key once moved.
    index_.insert(f.key, int(fields_.size()));
    fields_.push_back(std::move(f));
  }
}

// Joining the fields in order puts each at its offset, as the constructor laid them out in that
// order. One field that cannot be packed throws, and no partial record is returned.
QByteArray MemData::dumps() const {
  QByteArray out;
  out.reserve(size_);
  for (const auto& f : fields_) out.append(f.raw());
  return out;
}

// Changes nothing, so loads() can call it before storing. Bytes beyond the record are ignored: a
// record of 10 bytes at offset 4 needs a buffer of at least 14.
std::vector<MdValue> MemData::decode_all(const QByteArray& raw, qsizetype offset) const {
  if (offset < 0 || raw.size() < offset + size_)
    throw MdError(QString("buffer too short: %1 bytes at offset %2 need %3, got %4")
                      .arg(size_)
                      .arg(offset)
                      .arg(offset + size_)
                      .arg(raw.size()));
  std::vector<MdValue> vals;
  vals.reserve(fields_.size());
  for (const auto& f : fields_) {
    // Offsets in the nested record start at 0, so the array's own offset is added before going in.
    if (f.ext) vals.emplace_back(MdValue::List(f.ext->decode_all(raw, offset + f.offset)));
    else vals.push_back(decode_scalar(f, raw.constData() + offset + f.offset));
  }
  return vals;
}

// Expects one value per field in field order, as decode_all returns them.
void MemData::commit(std::vector<MdValue> vals) {
  for (size_t i = 0; i < fields_.size(); ++i) {
    auto& f = fields_[i];
    // The nested record is filled first, while vals[i] still holds its list; the next line moves
    // it away.
    if (f.ext) f.ext->commit(vals[i].toList());
    f.value = std::move(vals[i]);
  }
}

MemData& MemData::loads(const QByteArray& raw, qsizetype offset) {
  commit(decode_all(raw, offset));
  return *this;
}

QStringList MemData::keys() const {
  QStringList out;
  for (const auto& f : fields_) out << f.key;
  return out;
}

std::vector<MdValue> MemData::values() const {
  std::vector<MdValue> out;
  out.reserve(fields_.size());
  for (const auto& f : fields_) out.push_back(f.value);
  return out;
}

std::vector<std::pair<QString, MdValue>> MemData::items() const {
  std::vector<std::pair<QString, MdValue>> out;
  out.reserve(fields_.size());
  for (const auto& f : fields_) out.emplace_back(f.key, f.value);
  return out;
}

MdMap MemData::to_map() const {
  MdMap m;
  for (const auto& f : fields_) m.insert(f.key, f.value);
  return m;
}

const MemField& MemData::field(const QString& key) const {
  auto it = index_.constFind(key);
  if (it == index_.constEnd()) throw MdError(QString("unknown field key %1").arg(quoted(key)));
  return fields_[size_t(*it)];
}

// The cast only takes off the const that field() put on; this method is not const, so the object
// itself may be changed.
MemField& MemData::field_mut(const QString& key) { return const_cast<MemField&>(field(key)); }

const MdValue& MemData::get(const QString& key) const { return field(key).value; }

// Bytes stand for a list of numbers from 0 to 255: for length 3, 01 02 FF gives 1, 2 and 255. The
// count must match exactly, whereas surplus defaults are accepted at construction.
MdValue::List MemData::checked_elements(const MemField& f, const MdValue& v) const {
  MdValue::List elems;
  if (v.isList()) {
    elems = v.toList();
  } else if (v.isBytes()) {
    for (char c : v.toBytes()) elems.push_back(int(static_cast<unsigned char>(c)));
  } else {
    throw MdError(
        QString("field[%1] needs a list of %2 values, got %3").arg(quoted(f.key)).arg(f.length).arg(v.typeName()));
  }
  if (qsizetype(elems.size()) != f.length)
    throw MdError(QString("value-length(%1) must be equal to field[%2].length(%3)")
                      .arg(elems.size())
                      .arg(quoted(f.key))
                      .arg(f.length));
  return elems;
}

void MemData::set(const QString& key, const MdValue& v) {
  MemField& f = field_mut(key);
  if (!f.ext) {
    f.value = v;
    return;
  }
  // Checked before the first element is written, so a list of the wrong length leaves the array
  // unchanged.
  const MdValue::List elems = checked_elements(f, v);
  for (size_t i = 0; i < elems.size(); ++i) f.ext->set(QString::number(i), elems[i]);
  // Refreshes the copy that get() and values() return; raw() reads the nested record.
  f.value = MdValue(f.ext->values());
}

MemData& MemData::update(const MdMap& m) {
  // A first pass over all entries finds unknown keys and wrong array lengths before the second
  // changes anything, so such an error cannot leave the record half updated. Value ranges are not
  // part of this check.
  for (const auto& [k, v] : m) {
    const MemField& f = field(k);
    if (f.ext) checked_elements(f, v);
  }
  for (const auto& [k, v] : m) set(k, v);
  return *this;
}

// An array takes one line like any other field, its elements shown as a list and its bytes as one
// run.
QString MemData::text() const {
  QStringList lines{QString("MemData(size=%1)").arg(size_)};
  for (const auto& f : fields_) lines << "  " + f.text();
  return lines.join('\n');
}
