/*
 * Keeps one process-wide linked list of programs, each tagged with the process that is to run it.
 * A new node goes in at the head and a search starts there, so a process gets its own programs
 * back newest first, whatever other processes have queued in between.
 */
#include "syslib/plugins/plugin_queue.h"

#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "dal/program/program.h"

namespace qx::syslib {

namespace {

struct QueuedProgram {
    QueuedProgram* next;
    DalProcess* process;
    Program* program;
};

QueuedProgram* queue = nullptr;

}  // namespace

int16_t queue_plugin_program(DalProcess* process, Program* program) {
    auto* node = static_cast<QueuedProgram*>(alloc_memory(sizeof(QueuedProgram)));
    if (node == nullptr) return kOutOfMemory;
    *node = QueuedProgram{queue, process, program};
    queue = node;
    return kOk;
}

Program* take_plugin_program(DalProcess* process) {
    // link holds the address of the pointer that leads to the node, so unlinking the head and
    // unlinking a middle node are the same assignment.
    for (QueuedProgram** link = &queue; *link != nullptr; link = &(*link)->next) {
        QueuedProgram* node = *link;
        if (node->process != process) continue;
        *link = node->next;
        Program* program = node->program;
        free_memory(node);
        return program;
    }
    return nullptr;
}

void drop_plugin_programs(DalProcess* process) {
    while (Program* program = take_plugin_program(process)) free_program(program);
}

void drop_all_plugin_programs() {
    while (QueuedProgram* node = queue) {
        queue = node->next;
        free_program(node->program);
        free_memory(node);
    }
}

}  // namespace qx::syslib
