#pragma once

// The little COM plumbing the watchers need: an owning interface pointer, a base for our
// own callback objects, and the one place that turns an HRESULT into text.

#include <windows.h>
// after windows.h
#include <unknwn.h>

#include <atomic>
#include <string>
#include <utility>

namespace orvane::win {

// "0x80004005 Unspecified error" (the system's message when it has one).
std::string hresult_text(HRESULT result);

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(T* p) : p_(p) {}  // takes over a reference
  ComPtr(const ComPtr& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~ComPtr() { reset(); }

  void reset() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  // For out-parameters: releases what it held first.
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  template <typename U>
  ComPtr<U> as() const {
    ComPtr<U> out;
    if (p_) p_->QueryInterface(__uuidof(U), out.put_void());
    return out;
  }

 private:
  T* p_ = nullptr;
};

// A callback object implementing one interface. Created with one reference (the creator's);
// thread-safe reference counting, since the platform calls from threads of its choosing.
// It also answers IAgileObject: it may be called from any apartment.
template <typename Interface>
class ComCallback : public Interface {
 public:
  virtual ~ComCallback() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualGUID(riid, __uuidof(IUnknown)) || IsEqualGUID(riid, __uuidof(Interface)) ||
        IsEqualGUID(riid, agile_object)) {
      *out = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  // 94ea2b94-e9cc-49e0-c0ff-ee64ca8f5b90
  static constexpr GUID agile_object = {
      0x94ea2b94, 0xe9cc, 0x49e0, {0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90}};
  std::atomic<ULONG> refs_{1};
};

}  // namespace orvane::win
