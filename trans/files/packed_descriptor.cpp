/*
 * Turns a file descriptor into its packed bytes and back. Packing takes two calls: sizeof_log_fdb
 * builds a length-prefixed image in the caller's buffer, and to_log_fdb then copies that image
 * without its prefix. Unpacking checks the ranges, offsets and texts first, then fills the
 * descriptor and asks the dictionary which ids the stored names have here. Offsets count from the
 * start of the text area, where the file name sits at 0, so 0 is free to mean "not stored" for the
 * other texts.
 */
#include "trans/files/packed_descriptor.h"

#include <cerrno>
#include <cstring>

#include "common/base/byte_order.h"
#include "trans/files/file_names.h"
#include "trans/hooks/server_services.h"

namespace qx {

namespace {

// A name is looked up only while this many bytes are left in the text area. It is a threshold, not
// a reservation: a longer name can still be turned away by put_text.
constexpr size_t kRoomForName = 32;

// Only these types carry a database name; for the others the packed database number is taken as it
// stands.
bool is_table_file(int type) {
    return type == kFileData || type == kFileIndex || type == kFileBlob;
}

// Appends the text at the area's position; its offset, or 0 when it does not fit.
uint8_t put_text(uint8_t* area, size_t* used, const char* text) {
    size_t length = std::strlen(text) + 1;
    // Nothing is written and the position stays put, so a shorter text may still fit later. With
    // 200 bytes used, a text of 30 bytes would end at 230, past 225, and is left out.
    if (*used + length > kPackedFdbText) {
        return 0;
    }
    // A text takes at least its NUL, so an offset that passed the check is at most 224 and fits in
    // one byte.
    uint8_t offset = static_cast<uint8_t>(*used);
    std::memcpy(area + *used, text, length);
    *used += length;
    return offset;
}

}  // namespace

int32_t sizeof_log_fdb(const FileDescriptorBlock* fdb, uint8_t* buffer) {
    // The first four bytes are kept for the length, which is known only at the end.
    uint8_t* packed = buffer + 4;
    std::memset(packed, 0, kPackedFdbHead);
    store_le32(packed + packed_fdb::kDatabase, static_cast<uint32_t>(fdb->database));
    store_le32(packed + packed_fdb::kGroup, static_cast<uint32_t>(fdb->group));
    store_le32(packed + packed_fdb::kObjectId, fdb->object_id);
    packed[packed_fdb::kPurpose] = fdb->purpose;
    packed[packed_fdb::kType] = fdb->type;

    uint8_t* area = packed + kPackedFdbHead;
    size_t used = 0;
    // The extra byte ends a name that fills its whole field.
    char name[kFdbNameSize + 1] = {};
    std::memcpy(name, fdb->name, kFdbNameSize);
    // The file name must go in first: it has no offset byte, and from_log_fdb looks for it at 0.
    put_text(area, &used, name);

    char text[256];
    if (is_table_file(fdb->type) && kPackedFdbText - used >= kRoomForName) {
        dsdb_get_name(kNameDatabase, fdb->database, 0, text, sizeof(text));
        packed[packed_fdb::kDatabaseName] = put_text(area, &used, text);
    }
    if (kPackedFdbText - used >= kRoomForName) {
        dsdb_get_name(kNameDevice, fdb->device, 0, text, sizeof(text));
        packed[packed_fdb::kDeviceName] = put_text(area, &used, text);
    }
    if (kPackedFdbText - used >= kRoomForName) {
        dsdb_get_name(kNameMedium, fdb->device, fdb->medium, text, sizeof(text));
        packed[packed_fdb::kMediumName] = put_text(area, &used, text);
    }
    char description[kFdbDescriptionSize + 1] = {};
    std::memcpy(description, fdb->description, kFdbDescriptionSize);
    packed[packed_fdb::kDescription] = put_text(area, &used, description);

    // Only the used part of the text area counts: texts taking 40 bytes give a length of 64.
    int32_t length = static_cast<int32_t>(kPackedFdbHead + used);
    store_le32(buffer, static_cast<uint32_t>(length));
    return length;
}

void to_log_fdb(uint8_t* destination, const uint8_t* buffer) {
    uint32_t length = load_le32(buffer);
    // Caps the copy at 249 bytes, whatever the prefix says.
    if (length > kPackedFdbMax) {
        length = kPackedFdbMax;
    }
    std::memcpy(destination, buffer + 4, length);
}

ResultCode from_log_fdb(const uint8_t* packed, size_t available, FileDescriptorBlock* fdb) {
    std::memset(fdb, 0, sizeof(*fdb));
    // The shortest acceptable input is the head and one byte of text, 25 bytes in all.
    if (available < kPackedFdbHead + 1) {
        return EINVAL;
    }
    size_t text_size = available - kPackedFdbHead;
    // Bytes beyond the largest text area are ignored, so more than one descriptor's bytes may be
    // passed.
    if (text_size > kPackedFdbText) {
        text_size = kPackedFdbText;
    }
    const char* area = reinterpret_cast<const char*>(packed + kPackedFdbHead);
    // Each stored text must end inside the area.
    auto text_at = [&](size_t offset) -> const char* {
        // The offset is tested first because text_size - offset would wrap around for an offset
        // past the end.
        if (offset >= text_size ||
            std::memchr(area + offset, '\0', text_size - offset) == nullptr) {
            return nullptr;
        }
        return area + offset;
    };
    uint8_t purpose = packed[packed_fdb::kPurpose];
    uint8_t type = packed[packed_fdb::kType];
    const char* name = text_at(0);
    if (name == nullptr || !is_plain_file_name(name, kFdbNameSize) || purpose > kFutureBackup ||
        type > kFileVm) {
        return EINVAL;
    }
    const char* texts[4] = {};
    for (int i = 0; i < 4; ++i) {
        // The four offsets lie side by side at bytes 20 to 23, so texts 0 to 3 are the database,
        // device, medium and description.
        uint8_t offset = packed[packed_fdb::kDatabaseName + i];
        if (offset == 0) {
            continue;
        }
        texts[i] = text_at(offset);
        if (texts[i] == nullptr) {
            return EINVAL;
        }
    }
    const char* description = texts[3];
    // A length equal to the field size is refused too, as the NUL needs a byte.
    if (description != nullptr && std::strlen(description) >= kFdbDescriptionSize) {
        return EINVAL;
    }

    // Storing starts only after the last check, so every refusal above leaves the descriptor
    // zeroed.
    std::strcpy(fdb->name, name);
    fdb->database = static_cast<int32_t>(load_le32(packed + packed_fdb::kDatabase));
    fdb->group = static_cast<int32_t>(load_le32(packed + packed_fdb::kGroup));
    fdb->object_id = load_le32(packed + packed_fdb::kObjectId);
    fdb->purpose = purpose;
    fdb->type = type;
    fdb->marker = kFdbMarker;
    int32_t id = 0;
    int32_t sub_id = 0;
    // The packed number stored above remains when the name is missing, empty or not found. Device
    // and medium have no packed number and stay 0 in that case.
    if (is_table_file(type) && texts[0] != nullptr && texts[0][0] != '\0' &&
        dsdb_get_id(kNameDatabase, texts[0], &id, &sub_id) == 0) {
        fdb->database = id;
    }
    if (texts[1] != nullptr && texts[1][0] != '\0' &&
        dsdb_get_id(kNameDevice, texts[1], &id, &sub_id) == 0) {
        fdb->device = id;
    }
    if (texts[2] != nullptr && texts[2][0] != '\0' &&
        dsdb_get_id(kNameMedium, texts[2], &id, &sub_id) == 0) {
        // For a medium the number wanted comes back in sub_id; the device is set from its own name
        // only.
        fdb->medium = sub_id;
    }
    if (description != nullptr) {
        std::strcpy(fdb->description, description);
    }
    return 0;
}

// The packed descriptor must be well-formed, as the offsets are used just as stored. The results
// point into its bytes and last only as long as they do.
void log_fdb_names(const uint8_t* packed, const char** device, const char** medium) {
    const char* area = reinterpret_cast<const char*>(packed + kPackedFdbHead);
    uint8_t device_offset = packed[packed_fdb::kDeviceName];
    uint8_t medium_offset = packed[packed_fdb::kMediumName];
    *device = device_offset ? area + device_offset : "";
    *medium = medium_offset ? area + medium_offset : "";
}

}  // namespace qx
