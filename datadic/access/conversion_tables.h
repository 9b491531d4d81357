// Texts of SysDevices and SysLocations columns and their codes, compared without
// regard to case. The text tables are the transaction system's (conv_purp and the
// like); here they gain the defaults of the system tables.
#pragma once

namespace qx::dd {

// "FileSystem" 1, "RawDevice" 2, "QX_FileSystem" 3; any other text 1. No text of a
// device type code exists.
int db_device_type(const char* text);
// "Automatic" 0, "Manual" 1, "Default" 2; any other text 0.
int db_allocation_type(const char* text);
// "Data" 0, "Index" 1, "Blob" 2, "Log" 3, "Restart" 4, "VM" 5; any other text 0.
int db_file_type(const char* text);
// "CurrentStorage" 0, "FutureStorage" 1, "CurrentBackup" 2, "FutureBackup" 3; else 0.
int db_file_purpose(const char* text);
// The texts of the codes; outside a table the text of code 0.
const char* db_allocation_str(int code);
const char* db_file_type_str(int code);
const char* db_file_purpose_str(int code);

}  // namespace qx::dd
