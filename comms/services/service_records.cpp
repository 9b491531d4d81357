// Publishing, looking up, changing and removing service records.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/log/protocol_log.h"
#include "common/process/ticks_and_wait.h"
#include "common/text/case_compare.h"
#include "common/text/message_catalogue.h"
#include "common/text/strings.h"
#include "comms/consoles/console_rings.h"
#include "comms/services/service_errors.h"
#include "comms/services/service_ids.h"
#include "comms/services/services.h"
#include "comms/space/own_pid.h"
#include "comms/space/resource_lock.h"
#include "comms/space/service_table.h"

namespace qx {
namespace {

constexpr const char* kLockFailed = "Fatal error: cannot lock semaphore";

const char* or_empty(const char* text) {
    return text != nullptr ? text : "";
}

// 31 characters at most, which leaves the last of the 32 bytes for the NUL.
bool fits(const char* text) {
    return std::strlen(or_empty(text)) <= service::kNameMax;
}

// Equal without regard to case; the field is read no further than its 32 bytes.
bool field_equals(const uint8_t* field, const char* text) {
    return strncicmp(reinterpret_cast<const char*>(field), text, service::kNameSize,
                     service::kNameSize) == 0;
}

void write_text(uint8_t* field, const char* text) {
    // Clearing the whole field first provides the terminator and removes the tail of a longer
    // earlier text.
    std::memset(field, 0, service::kNameSize);
    std::memcpy(field, text, std::strlen(text));  // at most 31 characters (rule 3)
}

bool matches(const uint8_t* record, int32_t slot, const char* name, const char* brand,
             int32_t type) {
    // in_use comes first: a free slot is all zero and would otherwise equal an empty name and
    // brand with type 0.
    return in_use(record, slot) && record[service::kType] == static_cast<uint8_t>(type) &&
           field_equals(record + service::kName, name) &&
           field_equals(record + service::kBrand, brand);
}

bool publisher_alive(const uint8_t* record) {
    return ping_process(static_cast<pid_t>(load_le32(record + service::kPublisher))) != 0;
}

// Deletes every record in use whose publisher is dead; whether any was.
bool delete_dead(int table_no, const ServiceTable* table) {
    bool deleted = false;
    for (int32_t slot = 1; slot <= table->slots; ++slot) {
        uint8_t* record = record_of(table, slot);
        if (in_use(record, slot) && !publisher_alive(record)) {
            delete_service(table_no, record);
            deleted = true;
        }
    }
    return deleted;
}

// The caller must hold the service semaphore throughout, or two processes could both find the name
// absent and publish it twice. The loop repeats only after delete_dead has freed at least one
// slot, so the next pass finds room and the loop ends.
int32_t publish(int table_no, const ServiceTable* table, const char* name, const char* brand,
                int32_t type) {
    for (;;) {
        // The lookup also deletes dead records of the same name, brand and type, so their slots
        // can be taken in this very pass.
        if (find_service(table_no, name, brand, type) != nullptr) return 0;
        for (int32_t slot = 1; slot <= table->slots; ++slot) {
            uint8_t* record = record_of(table, slot);
            if (load_le32(record + service::kSlot) != 0) continue;
            std::memset(record, 0, service::kRecordSize);
            store_le32(record + service::kPublisher, static_cast<uint32_t>(own_pid()));
            store_le32(record + service::kAddedMark, static_cast<uint32_t>(-1));
            store_le32(record + service::kQueueId, static_cast<uint32_t>(-1));
            record[service::kType] = static_cast<uint8_t>(type);
            write_text(record + service::kName, name);
            write_text(record + service::kBrand, brand);
            // Stored after the other fields because in_use goes by this number: the slot counts as
            // free until the record is filled.
            store_le32(record + service::kSlot, static_cast<uint32_t>(slot));
            // Slot 3 of table 1 gives 3 * 65536 + 1 = 196609.
            return make_service_id(slot, table_no);
        }
        if (!delete_dead(table_no, table)) return 0;
    }
}

}  // namespace

void copy_service_text(const uint8_t* field, ServiceName* out) {
    if (out == nullptr) return;
    // The search for the NUL stops at 31 bytes, so even a field without one is cut to fit and the
    // terminator below stays inside the buffer.
    size_t length = strnlen(reinterpret_cast<const char*>(field), service::kNameMax);
    std::memcpy(*out, field, length);
    (*out)[length] = '\0';
}

uint8_t* find_service(int table_no, const char* name, const char* brand, int32_t type) {
    const ServiceTable* table = get_service_table(table_no);
    name = or_empty(name);
    brand = or_empty(brand);
    // A text over 31 characters cannot be in any record, so the lookup ends here rather than
    // comparing a cut form.
    if (table == nullptr || !fits(name) || !fits(brand)) return nullptr;  // rule 3
    for (int32_t slot = 1; slot <= table->slots; ++slot) {
        uint8_t* record = record_of(table, slot);
        if (!matches(record, slot, name, brand, type)) continue;
        if (publisher_alive(record)) return record;
        // The search goes on after a dead match, since a live record with the same name, brand and
        // type may sit in a higher slot.
        delete_service(table_no, record);
    }
    return nullptr;
}

void delete_service(int table_no, uint8_t* record) {
    const ServiceTable* table = get_service_table(table_no);
    if (table == nullptr || record == nullptr) return;
    // The ring numbers are kept only in this record, so the rings must be marked free before the
    // memset wipes them; the other way round they would stay in use with nothing pointing to them.
    for (size_t field : {service::kInputRing, service::kOutputRing}) {
        uint8_t* ring = console_ring(table, static_cast<int32_t>(load_le32(record + field)));
        if (ring != nullptr) ring[space::kRingInUse] = 0;
    }
    // This also sets the slot number to 0, which is what makes the slot free and stops its id from
    // passing in_use.
    std::memset(record, 0, service::kRecordSize);
}

// Table and lengths are checked before the semaphore is taken, so a call that cannot succeed does
// not hold up other processes.
int32_t add_service(int table_no, const char* name, const char* brand, int32_t type,
                    ServiceError* error) {
    const ServiceTable* table = get_service_table(table_no);
    if (table == nullptr) {
        set_service_error(error, kServiceFailureText,
                          "Add service failed, resource space not initialized");
        return 0;
    }
    name = or_empty(name);
    brand = or_empty(brand);
    if (!fits(name) || !fits(brand)) {
        set_service_error(error, kPublishedNameTooLong, get_error_message(kPublishedNameTooLong));
        return 0;
    }
    // Done before the record can appear, because other processes judge the publisher through
    // ping_process, which relies on the identity table (rule 4).
    list_own_pid();
    ResourceLock lock(kServiceSemaphore);
    if (!lock.held()) {
        set_service_error(error, kServiceFailureText, kLockFailed);
        return 0;
    }
    // A 0 from here leaves the error record untouched, so a caller should clear it beforehand to
    // tell a duplicate or a full table from a reported failure.
    return publish(table_no, table, name, brand, type);
}

int32_t get_service_id(int table_no, const char* name, const char* brand, int32_t type,
                       ServiceError* error) {
    if (get_service_table(table_no) == nullptr) {
        set_service_error(error, kServiceFailureText,
                          "Get service ID failed: resource space not initialized");
        return 0;
    }
    ResourceLock lock(kServiceSemaphore);
    if (!lock.held()) {
        set_service_error(error, kServiceFailureText, kLockFailed);
        return 0;
    }
    // Null covers both a service that was never published and one whose publisher has died; the
    // caller gets the same text for either.
    const uint8_t* record = find_service(table_no, name, brand, type);
    if (record == nullptr) {
        char text[200];
        std::snprintf(text, sizeof text, "Service: '%s' type: '%s' does not exist", or_empty(name),
                      or_empty(brand));
        set_service_error(error, kServiceFailureText, text);
        return 0;
    }
    // The stored slot number can be used for the id because find_service returns only records
    // whose number equals their position.
    return make_service_id(static_cast<int32_t>(load_le32(record + service::kSlot)), table_no);
}

// All refusals come before the first write to the record, so a call that returns 0 leaves the
// named service as it was. Dead records that clash with the new name may still have been deleted
// by then.
int set_service_info(int32_t id, const char* name, const char* brand, int32_t type, pid_t pid,
                     int32_t queue_id) {
    ServiceSlot at{};
    // Decoding checks only the range of the id and needs no semaphore; whether the slot is in use
    // can be settled only once the lock is held.
    ServiceIdCheck check = decode_service_id(id, &at);
    if (check == ServiceIdCheck::kNoTable) {
        protocol_error_now(kServiceFailureText,
                           "Set service info failed: resource space not initialized");
        return 0;
    }
    if (check != ServiceIdCheck::kValid) {
        protocol_error_now(kServiceFailureText, "Set service info failed: invalid service ID: %d",
                           id);
        return 0;
    }
    // A name or brand that is too long is refused without a log line.
    if ((name != nullptr && !fits(name)) || (brand != nullptr && !fits(brand))) return 0;
    // A process that makes itself the publisher is listed first, for the same reason as in
    // add_service. For the pid of another process nothing is listed here.
    if (pid == own_pid()) list_own_pid();
    ResourceLock lock(kServiceSemaphore);
    if (!lock.held()) {
        protocol_error_now(kServiceFailureText, "%s", kLockFailed);
        return 0;
    }
    uint8_t* record = at.record;
    // Looked up under the lock, as another process may have deleted the service since the caller
    // got its id.
    if (!in_use(record, at.slot)) {
        protocol_error_now(kServiceFailureText, "Set service info failed: invalid service ID: %d",
                           id);
        return 0;
    }
    // A change of pid or queue alone cannot create a duplicate, so it skips the search.
    if (name != nullptr || brand != nullptr || type != kNoServiceType) {
        ServiceName current_name;
        ServiceName current_brand;
        copy_service_text(record + service::kName, &current_name);
        copy_service_text(record + service::kBrand, &current_brand);
        // What is not given is filled from the record, so the search uses the combination that
        // would result: renaming "a" with brand "b" to "c" looks for "c" with brand "b".
        const char* new_name = name != nullptr ? name : current_name;
        const char* new_brand = brand != nullptr ? brand : current_brand;
        int32_t new_type = type != kNoServiceType ? type : record[service::kType];
        for (int32_t slot = 1; slot <= at.table->slots; ++slot) {
            uint8_t* other = record_of(at.table, slot);
            // The record itself is passed over, because the comparison ignores case and a change
            // from "sales" to "SALES" would otherwise clash with itself.
            if (other == record || !matches(other, slot, new_name, new_brand, new_type)) continue;
            // A live namesake refuses the change, with nothing logged; a dead one is deleted and
            // the search goes on.
            if (publisher_alive(other)) return 0;
            delete_service(at.table_no, other);
        }
    }
    if (name != nullptr) write_text(record + service::kName, name);
    if (brand != nullptr) write_text(record + service::kBrand, brand);
    // -1 means "not given", so this call cannot set a queue id back to -1; in the same way pid 0
    // leaves the publisher alone.
    if (queue_id != kNoServiceQueue) {
        store_le32(record + service::kQueueId, static_cast<uint32_t>(queue_id));
    }
    if (pid != kNoServicePid) store_le32(record + service::kPublisher, static_cast<uint32_t>(pid));
    return 1;
}

// Failures are only logged, since there is no result to return. An id out of range and a slot that
// is no longer in use get different texts, "Invalid" and "Bad".
void remove_service(int32_t id) {
    ServiceSlot at{};
    switch (decode_service_id(id, &at)) {
        case ServiceIdCheck::kNoTable:
            LogFormat(kLogWarning,
                      "(%s), remove_service() Failed, resource space not initialized\n", GetNow());
            return;
        case ServiceIdCheck::kInvalid:
            LogFormat(kLogWarning, "(%s), remove_service() Failed, Invalid service id: %d\n",
                      GetNow(), id);
            return;
        case ServiceIdCheck::kValid:
            break;
    }
    ResourceLock lock(kServiceSemaphore);
    if (!lock.held()) {
        protocol_error_now(kServiceFailureText, "%s", kLockFailed);
        return;
    }
    if (!in_use(at.record, at.slot)) {
        LogFormat(kLogWarning, "(%s), remove_service() Failed, Bad service id: %d\n", GetNow(), id);
        return;
    }
    // Goes through delete_service rather than clearing the record here, so that the console rings
    // are released too.
    delete_service(at.table_no, at.record);
}

// The out values are written only after all checks have passed, so on 0 they keep what the caller
// had in them.
int get_service_info(int32_t id, ServiceName* name, ServiceName* brand, int32_t* type, pid_t* pid,
                     int32_t* queue_id, ServiceError* error) {
    ServiceSlot at{};
    ServiceIdCheck check = decode_service_id(id, &at);
    if (check == ServiceIdCheck::kNoTable) {
        set_service_error(error, kServiceFailureText,
                          "Get service info failed, resource space not initialized");
        return 0;
    }
    if (check != ServiceIdCheck::kValid) {
        set_srp(error, "Get service info failed, invalid service id: %d", id);
        return 0;
    }
    ResourceLock lock(kServiceSemaphore);
    if (!lock.held()) {
        set_service_error(error, kServiceFailureText, kLockFailed);
        return 0;
    }
    const uint8_t* record = at.record;
    if (!in_use(record, at.slot)) {
        set_srp(error, "Failed to get service info, bad service id: %d", id);
        return 0;
    }
    // A dead publisher gives 0 without filling the error record, unlike the failures above.
    if (!publisher_alive(record)) {
        delete_service(at.table_no, at.record);
        return 0;
    }
    // Null buffers for name and brand are skipped inside copy_service_text; the numbers below need
    // their own tests.
    copy_service_text(record + service::kName, name);
    copy_service_text(record + service::kBrand, brand);
    if (type != nullptr) *type = record[service::kType];
    if (pid != nullptr) *pid = static_cast<pid_t>(load_le32(record + service::kPublisher));
    if (queue_id != nullptr)
        *queue_id = static_cast<int32_t>(load_le32(record + service::kQueueId));
    return 1;
}

pid_t get_service_pid(int32_t id, ServiceError* error) {
    ServiceSlot at{};
    ServiceIdCheck check = decode_service_id(id, &at);
    if (check == ServiceIdCheck::kNoTable) {
        set_service_error(error, kServiceFailureText,
                          "Get service PID failed, resource space not initialized");
        return 0;
    }
    if (check != ServiceIdCheck::kValid) {
        set_srp(error, "Get service PID failed, invalid service id: %d", id);
        return 0;
    }
    ResourceLock lock(kServiceSemaphore);
    if (!lock.held()) {
        set_service_error(error, kServiceFailureText,
                          "Get service PID fatal error: cannot lock semaphore");
        return 0;
    }
    if (!in_use(at.record, at.slot)) {
        set_srp(error, "Get service PID failed, bad service id: %d", id);
        return 0;
    }
    // As in get_service_info, this 0 comes without an error text.
    if (!publisher_alive(at.record)) {
        delete_service(at.table_no, at.record);
        return 0;
    }
    // Read under the same lock as the liveness check, so it is the pid that was just pinged.
    return static_cast<pid_t>(load_le32(at.record + service::kPublisher));
}

// The pointer leads straight into the shared table. The caller must take the semaphore before this
// call and keep it while using the record, since any other process may delete it or publish anew
// in its slot.
uint8_t* get_service_info_ptr(int32_t id) {
    ServiceSlot at{};
    if (decode_service_id(id, &at) != ServiceIdCheck::kValid) return nullptr;
    return in_use(at.record, at.slot) ? at.record : nullptr;
}

}  // namespace qx
