// Describing set operations.
#include "query/columns/set_projection.h"

namespace qx {

// A left input that is not a projection registers nothing and still succeeds. Types come from the
// projection's expressions, since no description is read at this stage.
ResultCode register_set_columns(ProjectionWork* work, SetOperationNode* node, int16_t relation) {
    if (node->left == nullptr ||
        (node->left->kind != kRelProject && node->left->kind != kRelProjectRef))
        return 0;
    const auto* input = as<ProjectNode>(node->left);
    for (uint16_t i = 0; i < node->count && i < input->count; ++i) {
        const ExpressionNode* value = input->specs[i].value;
        // Items with a relation of zero or more name table columns and need no registration.
        if (value == nullptr || node->columns[i].relation >= 0) continue;
        const ResultCode code = register_calc_column(work->registry, node->columns[i].relation,
                                                     node->columns[i].column, value->type, relation, -1, 0);
        if (code != 0) return code;
    }
    return 0;
}

// The left input must already have its description. With two node items over three left columns,
// the first two are renamed and the third keeps its own name.
ResultCode describe_set_operation(ProjectionWork* work, SetOperationNode* node) {
    const ResultDescription* left = node->left->description;
    WorkingDescription* out = work->description;
    start_description(out, &node->header);
    for (uint16_t i = 0; i < left->column_count; ++i) {
        const ResultColumn& c = left->columns[i];
        const ColumnReference name = i < node->count ? node->columns[i] : ColumnReference{c.relation, c.column};
        set_column(out, name.relation, name.column, c.type);
    }
    ResultCode code = 0;
    node->header.description = calc_result_offsets(out, (left->access_flags & kDescUniqueRows) != 0, &code);
    return code;
}

}  // namespace qx
