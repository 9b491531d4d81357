// A scripted gateway in the test process: it publishes through the Net API's internal
// listening ("adm" under this process's administration name, brand "Admin", and
// "mem"), and, when asked, external listening ("ipc" and "tcp" under its name). Each
// request is kept and answered with the next scripted answer (an 80-byte "done"
// record when none is left).
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "common/base/result_code.h"

namespace qx::test {

inline constexpr uint32_t kGatewayArea = 65536;

class ScriptedGateway {
  public:
    Result32 start(const char* name, int external = 0);
    void stop();

    // Answers in the order given, each as its bytes travel.
    std::deque<std::vector<uint8_t>> answers;
    // Every request received, as it travelled.
    std::vector<std::vector<uint8_t>> requests;

    // An answer record of 80 bytes: the type at 15, the 32-bit code at 16 and the
    // 16-bit code at 18 in our byte order (they are no fields that travel swapped);
    // with other_order the swapped fields hold a pattern in the other byte order.
    static std::vector<uint8_t> answer(uint8_t type, int32_t code = 0, uint16_t short_code = 0,
                                       bool other_order = false);

    struct Slot {
        ScriptedGateway* gateway = nullptr;
        std::vector<uint8_t> request = std::vector<uint8_t>(kGatewayArea);
        std::vector<uint8_t> reply;
    };

  private:
    std::deque<Slot> slots_;
    bool started_ = false;
};

}  // namespace qx::test
