// The page start's reset of the walk state.
#include "engine/convert/walk/walk_state.hpp"

namespace folivex::convert::walk {

// Resets field by field instead of assigning a fresh WalkState, which would put tab_width back to
// 8 and lose the options' value.
void WalkState::reset_for_page() {
    style.last_character = '\n';
    style.last_unit = 0;
    style.pre_depth = 0;
    style.pre_modes.clear();
    style.text_transform = 0;
    style.text_flags = 0;
    style.list_depth = 0;
    item_counter = 0;
    pending_mark.reset();
    list_saves.clear();
    table_saves.clear();
    flattened_tables = 0;
    invisible = false;
    style.table_depth = 0;
    // As in a fresh TableSave, -1 and not 0 marks that no table or row is current.
    style.current_table = -1;
    current_row = -1;
    column = 0;
    style.last_cell_block = -1;
    style.pending_bottom.handle = -1;
}

}  // namespace folivex::convert::walk
