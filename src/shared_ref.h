// The holders through which a `Value` keeps its list, map or long text: one counted copy shared
// by every value that carries it, copied only when one of them is about to change it
// (copy-on-write). A row that carries a list of a million elements then costs what a row that
// carries a number costs, however many rows carry it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

namespace tessaryn {

// A `T` shared by every copy of the holder. An empty `T` is held by no block at all, so that
// `[]` and `{}` cost nothing to make; a holder moved from reads as empty, as a moved-from `T`
// would. Only `mut` and `take` may hand out or take the `T` itself, and both first make it this
// holder's own: no change made through one holder is ever seen through another. A value lives in
// one thread at a time; the count is atomic all the same, so that a value held by a cached plan
// may be copied by any thread.
template <class T>
class SharedBox {
 public:
  SharedBox() = default;
  explicit SharedBox(T value) {
    if (!value.empty()) block_ = std::make_shared<T>(std::move(value));
  }

  const T& get() const { return block_ ? *block_ : empty(); }

  // The `T` to change in place, made this holder's own first. The reference is good until the
  // holder is next copied: a copy taken while a change is under way would share the change.
  T& mut() {
    if (!block_) {
      block_ = std::make_shared<T>();
    } else if (block_.use_count() != 1) {
      block_ = std::make_shared<T>(*block_);
    }
    return *block_;
  }

  // The `T`, moved out when no other holder shares it, else copied; the holder is left empty.
  T take() {
    if (!block_) return T();
    T out = block_.use_count() == 1 ? std::move(*block_) : *block_;
    block_.reset();
    return out;
  }

  // What the holder shares (null when empty): equal for two holders of one copy.
  const void* identity() const { return block_.get(); }
  // Whether another holder shares this one's copy.
  bool shared() const { return block_ && block_.use_count() > 1; }

  friend bool operator==(const SharedBox& a, const SharedBox& b) {
    return a.block_ == b.block_ || a.get() == b.get();
  }

 private:
  static const T& empty() {
    static const T none;
    return none;
  }

  std::shared_ptr<T> block_;
};

// A text: held in place up to the length a `std::string` holds without allocating, shared past
// it, so that short texts (most property values) cost no more than a `std::string` does.
class SharedText {
 public:
  static constexpr std::size_t kInPlace = 15;

  SharedText() = default;
  explicit SharedText(std::string text) {
    if (text.size() <= kInPlace) {
      in_place_ = std::move(text);
    } else {
      block_ = std::make_shared<std::string>(std::move(text));
    }
  }

  const std::string& get() const { return block_ ? *block_ : in_place_; }

  // As `SharedBox::mut`: the text to change, this holder's own. It is held in place from then on,
  // whatever its length, and copied whole with the value: a text meant to be carried is made
  // anew (`SharedText(std::string)`) instead.
  std::string& mut() {
    if (block_) {
      in_place_ = block_.use_count() == 1 ? std::move(*block_) : *block_;
      block_.reset();
    }
    return in_place_;
  }

  std::string take() { return std::move(mut()); }

  const void* identity() const { return block_.get(); }
  bool shared() const { return block_ && block_.use_count() > 1; }

  friend bool operator==(const SharedText& a, const SharedText& b) {
    return (a.block_ && a.block_ == b.block_) || a.get() == b.get();
  }

 private:
  std::string in_place_;
  std::shared_ptr<std::string> block_;
};

}  // namespace tessaryn
