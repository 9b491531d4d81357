#include "server/plans/statement_names.h"

namespace qx {
namespace {

struct CodeName {
    int code;
    const char* name;
};

constexpr CodeName kStatementNames[] = {
    {0, "LOGIN"},          {4, "OPEN_DATABASE"},    {5, "CLOSE_DATABASE"},
    {6, "USE_DATABASE"},   {7, "CREATE_DATABASE"},  {8, "DROP_DATABASE"},
    {9, "MOUNT_DATABASE"}, {10, "UNMOUNT_DATABASE"}, {11, "BACKUP_DATABASE"},
    {12, "RESTORE_DATABASE"}, {22, "COMMENT"},      {23, "CREATE_DOMAIN"},
    {24, "DROP_DOMAIN"},   {25, "CREATE_TABLE"},    {26, "DROP_TABLE"},
    {27, "ALTER_TABLE"},   {28, "REORG_TABLE"},     {29, "BACKUP_TABLE"},
    {30, "CHECK_TABLE"},   {31, "OPEN_TABLE"},      {32, "CLOSE_TABLE"},
    {33, "CREATE_KEY"},    {34, "DROP_KEY"},        {35, "CREATE_DEFAULT"},
    {36, "DROP_DEFAULT"},  {37, "CREATE_INDEX"},    {38, "DROP_INDEX"},
    {39, "CREATE_RULE"},   {40, "DROP_RULE"},       {41, "CREATE_VIEW"},
    {43, "CREATE_VARIABLE"}, {44, "SET_VARIABLE"},  {45, "DROP_VARIABLE"},
    {46, "DROP_OBJECT"},   {47, "RENAME_OBJECT"},   {48, "CREATE_USER"},
    {49, "ALTER_USER"},    {50, "DROP_USER"},       {51, "ADD_USER_TO_GROUP"},
    {52, "REMOVE_USER_FROM_GROUP"}, {53, "CREATE_GROUP"}, {54, "DROP_GROUP"},
    {55, "GRANT"},         {56, "REVOKE"},          {57, "SELECT"},
    {58, "NEXT_PAGE"},     {59, "FETCH"},           {60, "DESELECT"},
    {61, "UPDATE"},        {62, "DELETE"},          {63, "INSERT"},
    {65, "RESET"},         {66, "NEXT_ROW"},        {80, "INIT_CONNECTION"},
    {81, "DROP_CONNECTION"}, {82, "STAT_CANCEL"},   {83, "RESIZE_RESULT"},
    {86, "COMMIT"},        {87, "ROLLBACK"},        {88, "BEGIN"},
};

// The position is the state: 5 is "DO_PROCESS". A name inserted in the middle would shift all the
// later ones.
constexpr const char* kStateNames[] = {
    "EMPTY",         "COLLECT_TABLES", "OPEN_TABLES",    "PREP_PROCESS",
    "GET_SET_LOCKS", "DO_PROCESS",     "RESET_PROCESS",  "KILL_PROCESS",
    "END_USER_TRANS", "DROP_CONNECTION", "LOAD_ROWS",
};

}  // namespace

const char* server_statement_name(int code) {
    for (const CodeName& entry : kStatementNames) {
        if (entry.code == code) return entry.name;
    }
    return "??";
}

const char* query_type_name(int state) {
    // The bound comes from the array itself, so it follows when a name is added at the end. The
    // cast keeps the comparison signed.
    if (state < 0 || state >= static_cast<int>(sizeof(kStateNames) / sizeof(kStateNames[0]))) {
        return "??";
    }
    return kStateNames[state];
}

}  // namespace qx
