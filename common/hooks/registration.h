// What every registration point shares: its description for the start-up check and
// the scoped registration tests use. The points themselves are made by tools/pointgen
// from their "*.point" lists (README.md of this folder).
#pragma once

namespace qx {

// When a running server has the point filled: from program start (after the installs
// of `qxds`), or while its data server is open.
enum class PointPhase { kStart, kOpen };

struct PointInfo {
    const char* name;       // register_<name>, unregister_<name>
    const char* owner;      // the library folder that calls through it
    const char* provider;   // the library folder that registers
    PointPhase phase;
    const char* pending;    // null, or what the whole point's implementation waits for
    int entry_count;
    const char* const* entry_names;
    const char* const* entry_pending;  // per entry: null, or what it waits for
    // The first entry that is built but still at its default, -1 when none.
    int (*first_at_default)();
};

// Registers the members given (or nothing) and, when it ends, puts back every member
// as it was when it began. `Point` is the struct a point's header declares.
template <typename Point>
class ScopedRegistration {
  public:
    using Services = typename Point::Services;

    ScopedRegistration() : saved_(Point::current()) {}
    explicit ScopedRegistration(const Services& services) : saved_(Point::current()) {
        Point::merge(services);
    }
    ~ScopedRegistration() { Point::replace(saved_); }
    ScopedRegistration(const ScopedRegistration&) = delete;
    ScopedRegistration& operator=(const ScopedRegistration&) = delete;

  private:
    Services saved_;
};

}  // namespace qx
