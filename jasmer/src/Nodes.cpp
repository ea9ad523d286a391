// The document nodes and their JSON text.
#include "CodePage.h"
#include "Json.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace Json {
namespace {

// A GBK text as a JSON string literal, non-ASCII characters as \u escapes.
std::string Quote(const std::string& gbk) {
    return nlohmann::json(tarvo::cp::GbkToUtf8(gbk))
        .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// Strings are the only kind that get quoted. Booleans and numbers come out as AsString gives them,
// and so do object or array kinds, whose stored JSON text is written unquoted.
std::string ScalarText(const TValue& value) {
    switch (value.Kind()) {
    case TValueKind::kNull:
        return "null";
    case TValueKind::kString:
        return Quote(value.AsString());
    default:
        return value.AsString();
    }
}

} // namespace

// The parent is only recorded here. Ownership of a child always lies with the container's FItems,
// never with FParent.
TJSONbase::TJSONbase(TJSONbase* parent) : FParent(parent) {}

TJSONbase::TJSONbase(TValue value, TJSONbase* parent) : FParent(parent), FValue(std::move(value)) {}

TJSONbase::~TJSONbase() = default;

TValue TJSONbase::Value() const {
    return FValue;
}

std::string TJSONbase::ToText() const {
    return ScalarText(FValue);
}

// A leaf has no members or items. Returning nullptr or 0 lets callers walk any node the same way
// without checking its kind first.
TJSONbase* TJSONbase::Member(const std::string&) const {
    return nullptr;
}

std::size_t TJSONbase::Count() const {
    return 0;
}

TJSONbase* TJSONbase::Item(std::size_t) const {
    return nullptr;
}

TJSONarray::TJSONarray(TJSONbase* parent) : TJSONbase(parent) {}

TJSONarray::~TJSONarray() = default;

// The value is a snapshot: the array's text is rebuilt on each call, so the cost grows with the
// size of the subtree.
TValue TJSONarray::Value() const {
    return TValue::FromJSONText(TValueKind::kArray, ToText());
}

// Children are joined by commas with no blanks, each one serialising itself recursively. For
// example, the items 1 and "a" give [1,"a"].
std::string TJSONarray::ToText() const {
    std::string out = "[";
    for (std::size_t i = 0; i < FItems.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        out += FItems[i]->ToText();
    }
    return out + "]";
}

std::size_t TJSONarray::Count() const {
    return FItems.size();
}

TJSONbase* TJSONarray::Item(std::size_t index) const {
    return index < FItems.size() ? FItems[index].get() : nullptr;
}

// The array takes ownership of the node. The returned pointer stays valid while the node remains
// in FItems.
TJSONbase* TJSONarray::Append(std::unique_ptr<TJSONbase> node) {
    FItems.push_back(std::move(node));
    return FItems.back().get();
}

// The index must be less than Count(). The new node takes the slot and the old node is handed
// back, so it is destroyed when the caller drops the result.
std::unique_ptr<TJSONbase> TJSONarray::Replace(std::size_t index, std::unique_ptr<TJSONbase> node) {
    FItems[index].swap(node);
    return node;
}

// Values live in the inherited FItems in insertion order. FNames runs parallel to FItems, and
// FIndex maps each name to its position in both.
TJSONobject::TJSONobject(TJSONbase* parent) : TJSONarray(parent) {}

TJSONobject::~TJSONobject() = default;

// A repeated name replaces the value in place and keeps its first position. Put a=1, b=2, then
// a=3, gives {"a":3,"b":2}. The old node dies with Replace's returned pointer. For a new name,
// FNames.size() read before the push is the position Append will use.
TJSONbase* TJSONobject::Put(const std::string& name, std::unique_ptr<TJSONbase> node) {
    if (const auto found = FIndex.find(name); found != FIndex.end()) {
        TJSONbase* placed = node.get();
        Replace(found->second, std::move(node));
        return placed;
    }
    FIndex.emplace(name, FNames.size());
    FNames.push_back(name);
    return Append(std::move(node));
}

// The string is stored as given, in GBK. Quote converts it only when text is produced.
void TJSONobject::Add(const std::string& name, const std::string& value) {
    Put(name, std::make_unique<TJSONbase>(TValue::FromString(value), this));
}

void TJSONobject::AddInt64(const std::string& name, std::int64_t value) {
    Put(name, std::make_unique<TJSONbase>(TValue::FromInt64(value), this));
}

void TJSONobject::AddDouble(const std::string& name, double value) {
    // JSON has no infinities or NaN: those become null.
    Put(name, std::make_unique<TJSONbase>(
                  std::isfinite(value) ? TValue::FromDouble(value) : TValue(), this));
}

void TJSONobject::AddBool(const std::string& name, bool value) {
    Put(name, std::make_unique<TJSONbase>(TValue::FromBool(value), this));
}

void TJSONobject::AddNull(const std::string& name) {
    Put(name, std::make_unique<TJSONbase>(TValue(), this));
}

TValue TJSONobject::Value() const {
    return TValue::FromJSONText(TValueKind::kObject, ToText());
}

// Item(i) belongs to FNames[i] because Put keeps both in step. Names pass through Quote just as
// string values do.
std::string TJSONobject::ToText() const {
    std::string out = "{";
    for (std::size_t i = 0; i < FNames.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        out += Quote(FNames[i]);
        out += ':';
        out += Item(i)->ToText();
    }
    return out + "}";
}

TJSONbase* TJSONobject::Member(const std::string& name) const {
    const auto found = FIndex.find(name);
    return found == FIndex.end() ? nullptr : Item(found->second);
}

// An index past the end gives an empty string, not an exception.
std::string TJSONobject::Name(std::size_t index) const {
    return index < FNames.size() ? FNames[index] : std::string();
}

} // namespace Json
