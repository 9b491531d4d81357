// Raising an error the session holds: whether it passes or stops the process.
//
// Rules:
// 1. Every raise first writes $sqlcode and $sqlcode2 (through the process's system
//    pointers; a process without them skips this): 99 and 100 give 100 and 0, any
//    other code itself and its secondary code.
// 2. A positive code (a warning, a notice, the end-of-data codes) passes.
// 3. With check set, ERRORCTL switch 1 lets every error pass, 0 included; otherwise an
//    error passes when the switch of the one list that names it is set (the table in
//    error_control.cpp: switches 2, 5, 4, 3 are run flags 0x10, 0x20, 0x40, 0x80).
// 4. An error that passes leaves the session's error flag clear; one that stops sets
//    it, releases the process's cursors, transactions and postponed DESELECTs (SQL
//    client), fills $errorstack and ends the process.
#pragma once

#include <cstdint>

namespace qx::vm {

// The run flag of the switch whose list names the code; 0 when no list does.
uint8_t error_switch_of(int16_t code);
// Raises the error the session holds (rules 1-4); 1 when the process was stopped.
int i_raise_error(int check);
// $sqlcode and $sqlcode2 written without a raise (a process without them skips this).
void write_sqlcodes(int32_t sqlcode, int32_t sqlcode2);
// The INTEGER $sqlcode2 holds; 0 without one.
int32_t read_sqlcode2();

}  // namespace qx::vm
