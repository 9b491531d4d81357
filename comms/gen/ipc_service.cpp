// Publishing and withdrawing a service, and accepting connect requests.
#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/log/protocol_log.h"
#include "comms/brands/brand_table.h"
#include "comms/engines/engines.h"
#include "comms/gen/connect_request_layout.h"
#include "comms/gen/ipc_channels.h"
#include "comms/pool/block_pool.h"
#include "comms/protocol/protocol_names.h"
#include "comms/queues/message_queues.h"
#include "comms/services/service_errors.h"
#include "comms/services/services.h"

namespace qx::gen {

namespace {

// A text field of a received request, read within the field and cut to the buffer.
void copy_request_text(char* out, size_t size, const uint8_t* field, size_t field_size) {
    // Copying stops at the end of the field, at a zero byte, or when only the terminator still
    // fits, so the field itself needs no terminator. With size 4, "abcdef" becomes "abc". The size
    // must be at least 1, because the terminator is written in every case.
    size_t n = 0;
    while (n < field_size && n + 1 < size && field[n] != 0) {
        out[n] = static_cast<char>(field[n]);
        ++n;
    }
    out[n] = 0;
}

// Answers with channel reference 0 and no block; the place of the size carries the result code,
// which is 0 in the reply to an accepted request.
void refuse(int32_t requester_queue) {
    send_msg(requester_queue, 0, kKindReply, kNoBlock, kAcceptFailed);
}

}  // namespace

// Turns a connect request into a channel: value is the requester's own channel reference, and
// block and size name the run holding the request. The requester gets a reply before the accept
// callback hears of the channel.
void accept_request(int32_t value, int32_t block, int32_t size) {
    uint8_t* request = run_inside_pool(block, size) ? block2pointer(block) : nullptr;
    if (request == nullptr) {
        LogFormat(kLogError, "(%s),INTERNAL ERROR: Connection request received with bad block: %d\n",
                  now_text(), block);
        free_run(block, size);
        return;
    }
    // The request lies in one block, so its 208 bytes are inside the pool whatever
    // size the message names; its texts are not needed here.
    const auto requester_queue = static_cast<int32_t>(load_le32(request + kRequestQueue));
    // The index is a single byte and cannot be negative, so the upper bound checked below is
    // enough.
    const int32_t index = request[kRequestIndex];
    char name[kGenNameMax + 1];
    char options[kGenOptionsMax + 1];
    copy_request_text(name, sizeof name, request + kRequestName, kRequestNameSize);
    copy_request_text(options, sizeof options, request + kRequestOptions, kRequestOptionsSize);
    // Everything needed has been copied out by now; request must not be read after this, as the
    // blocks may be reused.
    free_run(block, size);
    LogFormat(kLogDebug, "(%s),Connection message recieved, Msq_Q_Id: %d\n", now_text(),
              requester_queue);
    GenProcessState& g = gen_process;
    SlotReference channel = 0;
    if (index < kGenIndexes && g.publish_rec[index].published) {
        channel = add_prot(static_cast<SlotReference>(value), requester_queue, index);
    }
    // An unknown or unpublished index and a failed add_prot all end here, since channel is then
    // still 0.
    if (channel == 0) {
        refuse(requester_queue);
        return;
    }
    IpcChannel* record = find_channel(channel);
    // The texts are stored before the accept callback runs, so the callback can already fetch them
    // with GEN_ChannelRequest.
    std::memcpy(record->request_name, name, sizeof name);
    std::memcpy(record->request_options, options, sizeof options);
    if (send_msg(requester_queue, static_cast<int32_t>(channel), kKindReply, kNoBlock, 0) != 0) {
        // Unreported, it would stay for the life of the service.
        delete_record(record);
        return;
    }
    wake_peer(record);
    PublishRecord& publication = g.publish_rec[index];
    if (publication.accept != nullptr) publication.accept(channel, publication.user, nullptr, 0);
    if (g.my_engine_no != 0) update_engine_connections(g.my_engine_no, 1);
}

}  // namespace qx::gen

namespace qx {

using namespace gen;

// Registers the service, then fills the local publication record; a failure before that leaves the
// record untouched. A process without an engine number uses the service table, while an engine
// stores its process id and queue in its own engine entry.
int32_t GEN_PublishService(int32_t index, CallerValue user, const char* name, const char* brand,
                           AcceptCallback accept) {
    if (name == nullptr) return kBadServerName;
    if (std::strlen(name) > static_cast<size_t>(kGenNameMax)) return kPublishedNameTooLong;
    if (index < 0 || index >= kGenIndexes) return kPublishFailed;
    GenProcessState& g = gen_process;
    PublishRecord& publication = g.publish_rec[index];
    // The first service takes one environment reference on behalf of all of them;
    // GEN_TerminateService gives it back with the last.
    const bool first_service = g.server == 0;
    if (first_service && !init_environment(1)) return kNoResources;
    char published[kPublishedBrandSize];
    brand_publish_name(published, sizeof published, brand != nullptr ? brand : "");
    bool recorded = false;
    int32_t service_id = 0;
    if (g.my_engine_no == 0) {
        // An index published earlier keeps its service id, so publishing it again updates the
        // existing entry instead of adding a second.
        service_id = publication.service_id;
        bool added = false;
        if (service_id == 0) {
            ServiceError error{};
            service_id = add_service(0, name, published, index, &error);
            if (service_id == 0) protocol_service_error(&error);
            added = service_id != 0;
        }
        if (service_id != 0) {
            recorded = set_service_info(service_id, name, published, kNoServiceType, kNoServicePid,
                                        g.my_msg_q) != 0;
            // Only an entry added by this call is removed; one from an earlier publication stays.
            if (!recorded && added) remove_service(service_id);
        }
    } else {
        pid_t pid = g.my_pid;
        int32_t queue = g.my_msg_q;
        recorded = set_engine_info(g.my_engine_no, &pid, &queue) != 0;
        if (recorded) {
            // Clears the bit of value 4 and keeps the others: a signal of 6 becomes 2.
            set_engine_signal(g.my_engine_no, get_engine_signal(g.my_engine_no) & ~4, 1);
        }
    }
    if (!recorded) {
        // The reference is returned only if this call took it, as earlier services still depend on
        // theirs.
        if (first_service) de_init_environment();
        return kPublishFailed;
    }
    // This must be read before the next statement, which sets published.
    const bool newly = !publication.published;
    publication = PublishRecord{user, accept, service_id, 1};
    LogFormat(kLogDebug, "(%s),Service Published: %s, %d, %s, my Q id: %d\n", now_text(), name,
              index, published, g.my_msg_q);
    // Publishing an index again (a new name) counts no second service.
    if (newly) ++g.server;
    return 0;
}

// Copies the whole fixed-size fields, not just the text, so each buffer passed must be as large as
// the field in the record. Either may be null to skip it.
int32_t GEN_ChannelRequest(uint32_t channel, char* name, char* options) {
    const IpcChannel* record = find_channel(channel);
    if (record == nullptr) return kBadProtocolId;
    if (name != nullptr) std::memcpy(name, record->request_name, sizeof record->request_name);
    if (options != nullptr) {
        std::memcpy(options, record->request_options, sizeof record->request_options);
    }
    return 0;
}

// Withdrawing an index that is out of range or not published does nothing and returns 0, so a
// repeated call is harmless to the service count.
int32_t GEN_TerminateService(int32_t index) {
    GenProcessState& g = gen_process;
    LogFormat(kLogDebug, "(%s),Service Terminated:  protocol %d,  my Q id: %d, my pid: %d\n",
              now_text(), index, g.my_msg_q, static_cast<int>(g.my_pid));
    if (index < 0 || index >= kGenIndexes || !g.publish_rec[index].published) return 0;
    PublishRecord& publication = g.publish_rec[index];
    if (g.my_engine_no != 0) {
        set_engine_signal(g.my_engine_no, 2, 1);
    } else {
        remove_service(publication.service_id);
    }
    // The publication is cleared before its channels are dropped, so accept_request refuses
    // further requests for this index.
    publication = PublishRecord{};
    --g.server;
    // Notes whether opened connections were counted before the loop. If dropping channels brings
    // that count to 0, the environment reference tied to it is returned, separately from the one
    // held for the services.
    const bool had_opened = g.access_cnt > 0;
    IpcChannel* record = g.records;
    while (record != nullptr) {
        // The link is read before the record may be dropped.
        IpcChannel* next = record->next;
        if (record->index == index) drop_record(record, false);
        record = next;
    }
    if (had_opened && g.access_cnt == 0) de_init_environment();
    if (g.server == 0) de_init_environment();
    return 0;
}

}  // namespace qx
