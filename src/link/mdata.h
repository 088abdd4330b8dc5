#pragma once
// Fixed-layout binary records described by field tables: a record computes
// its packed layout from the table, holds one value per field key, encodes
// itself to bytes and decodes itself from bytes.

#include "link/mdtype.h"
#include "link/valrng.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <nlohmann/json.hpp>

#include <concepts>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

// Every failure of a record: bad table, value that does not fit its field,
// short buffer, unknown key, wrong array length.
class MdError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  explicit MdError(const QString& msg) : std::runtime_error(msg.toStdString()) {}
};

// One field value: null, whole number, double, text, bytes, list (array
// fields), a JSON value ("json" fields) or a QVariant ("obj" fields).
class MdValue {
 public:
  using List = std::vector<MdValue>;
  using Json = nlohmann::ordered_json;
  using Storage = std::variant<std::monostate, qint64, double, QString, QByteArray, List, Json, QVariant>;

  MdValue() = default;
  template <std::integral T>
  MdValue(T v) : v_(static_cast<qint64>(v)) {}  // NOLINT(google-explicit-constructor)
  template <std::floating_point T>
  MdValue(T v) : v_(static_cast<double>(v)) {}          // NOLINT(google-explicit-constructor)
  MdValue(const QString& s) : v_(s) {}                  // NOLINT(google-explicit-constructor)
  MdValue(const char* s) : v_(QString::fromUtf8(s)) {}  // NOLINT(google-explicit-constructor)
  MdValue(const QByteArray& b) : v_(b) {}               // NOLINT(google-explicit-constructor)
  MdValue(List l) : v_(std::move(l)) {}                 // NOLINT(google-explicit-constructor)
  explicit MdValue(const Json& j) : v_(j) {}
  static MdValue obj(const QVariant& v);

  bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
  bool isInt() const { return std::holds_alternative<qint64>(v_); }
  bool isDouble() const { return std::holds_alternative<double>(v_); }
  bool isNumber() const { return isInt() || isDouble(); }
  bool isText() const { return std::holds_alternative<QString>(v_); }
  bool isBytes() const { return std::holds_alternative<QByteArray>(v_); }
  bool isList() const { return std::holds_alternative<List>(v_); }
  bool isJson() const { return std::holds_alternative<Json>(v_); }
  bool isObj() const { return std::holds_alternative<QVariant>(v_); }

  // Numbers as numbers, texts parsed; `ok` false (and 0) otherwise.
  qint64 toInt(bool* ok = nullptr) const;
  double toDouble(bool* ok = nullptr) const;
  // Display text: numbers in decimal, text as it is, bytes as hex, lists as
  // "[a, b]", null as empty text.
  QString toText() const;
  QByteArray toBytes() const;  // bytes as they are, text as UTF-8
  const List& toList() const;  // empty list for non-lists
  Json toJson() const;         // bytes as hex text
  QVariant toVariant() const;  // lists as QVariantList
  static MdValue fromVariant(const QVariant& v);
  static MdValue fromJson(const Json& j);

  const Storage& data() const { return v_; }
  QString typeName() const;

  // Numbers compare by value whatever their kind; other kinds must match.
  bool operator==(const MdValue& o) const;

 private:
  Storage v_;
};

// Ordered map from field key to value, in insertion order.
class MdMap {
 public:
  using Item = std::pair<QString, MdValue>;

  MdMap() = default;
  MdMap(std::initializer_list<Item> items);

  bool contains(const QString& k) const { return find(k) != nullptr; }
  const MdValue* find(const QString& k) const;
  MdValue* find(const QString& k);
  MdValue value(const QString& k, const MdValue& def = {}) const;
  MdValue& operator[](const QString& k);     // appends a null value when missing
  void insert(const QString& k, MdValue v);  // keeps the position of an existing key
  bool remove(const QString& k);
  void merge(const MdMap& other);  // insert every item of `other`
  QStringList keys() const;
  qsizetype size() const { return qsizetype(items_.size()); }
  bool empty() const { return items_.empty(); }

  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }

  // Same keys with equal values; order does not matter.
  bool operator==(const MdMap& o) const;

  MdValue::Json toJson() const;
  QString dump() const;              // compact JSON text, for log lines
  QVariantMap toVariantMap() const;  // sorted by key, as QVariantMap is
  // The members of a JSON object, in their order; empty for other values.
  static MdMap fromJson(const MdValue::Json& j);

 private:
  std::vector<Item> items_;
};

// Index constants of the four leading members of a table entry.
inline constexpr int FLD_NAME = 0;
inline constexpr int FLD_DTYPE = 1;
inline constexpr int FLD_LEN = 2;
inline constexpr int FLD_DEFAULT = 3;

// One row of a field table: key, display name (empty: the key), type key,
// length (0 single value, string byte length or array element count),
// default (a list for arrays) and an optional range the records never check.
struct FieldDesc {
  QString key;
  QString name;
  QString dtype;
  int length = 0;
  MdValue default_;
  std::optional<ValueRange> range = std::nullopt;
};
using FieldTable = std::vector<FieldDesc>;

class MemData;

// One field of a record with its place in the layout.
struct MemField {
  QString key;
  QString name;
  MdValue value;
  int offset = 0;
  int size = 0;
  QString format;  // packed form with byte order, e.g. "<H", "<20s"
  int length = 0;
  MdValue default_;
  mdtype::Cast cast = mdtype::CAST_NONE;
  mdtype::Cast uncast = mdtype::CAST_NONE;
  std::unique_ptr<MemData> ext;  // nested record of an array's elements
  const mdtype::TypeSpec* type = nullptr;
  mdtype::ByteOrder order = mdtype::default_byteorder;
  std::optional<ValueRange> range;

  MemField();
  ~MemField();
  MemField(const MemField& o);
  MemField& operator=(const MemField& o);
  MemField(MemField&&) noexcept;
  MemField& operator=(MemField&&) noexcept;

  bool is_array() const { return ext != nullptr; }
  QByteArray raw() const;  // this field's encoded bytes; throws MdError
  QString text() const;    // diagnostic line
};

class MemData {
 public:
  explicit MemData(const FieldTable& table, mdtype::ByteOrder order = mdtype::default_byteorder);
  MemData(const MemData&) = default;
  MemData& operator=(const MemData&) = default;
  MemData(MemData&&) noexcept = default;
  MemData& operator=(MemData&&) noexcept = default;
  ~MemData() = default;

  int calc_size() const { return size_; }

  // Exactly calc_size() bytes. Strings are cut or zero-padded; a number that
  // does not fit its type, or a value of the wrong kind, throws MdError.
  QByteArray dumps() const;

  // Decodes from raw[offset .. offset + size); bytes beyond are ignored.
  // Throws MdError on a short buffer, leaving every value as it was.
  MemData& loads(const QByteArray& raw, qsizetype offset = 0);

  QStringList keys() const;
  std::vector<MdValue> values() const;
  std::vector<std::pair<QString, MdValue>> items() const;
  MdMap to_map() const;  // copy of all values in field order

  bool contains(const QString& key) const { return index_.contains(key); }
  const MdValue& get(const QString& key) const;  // throws MdError on an unknown key
  const MdValue& operator[](const QString& key) const { return get(key); }

  // Stores the value unchanged (checked only by dumps). An array field takes a
  // list (or bytes) of exactly `length` elements. Throws MdError otherwise.
  void set(const QString& key, const MdValue& v);

  // Sets every key of `m`; all keys are checked first, so a failing update
  // changes nothing. Keys missing from `m` keep their values.
  MemData& update(const MdMap& m);

  const std::vector<MemField>& fields() const { return fields_; }
  const MemField& field(const QString& key) const;
  const FieldTable& table() const { return table_; }
  mdtype::ByteOrder byteorder() const { return order_; }
  QString text() const;

 private:
  friend struct MemField;
  MemField& field_mut(const QString& key);
  MdValue::List checked_elements(const MemField& f, const MdValue& v) const;
  std::vector<MdValue> decode_all(const QByteArray& raw, qsizetype offset) const;
  void commit(std::vector<MdValue> vals);

  FieldTable table_;
  mdtype::ByteOrder order_;
  std::vector<MemField> fields_;
  QHash<QString, int> index_;
  int size_ = 0;
};
