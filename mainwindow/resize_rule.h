#pragma once

// The text box follows the main window's outer size (frame, title and menu bar
// included). All values are twips. The height test and the height set use
// different margins on purpose: between them the box keeps its height.
struct TextBoxSize {
    int width;
    int height;
};

constexpr TextBoxSize resize_text_box(int outer_width, int outer_height, TextBoxSize current) {
    TextBoxSize size = current;
    if (outer_width - 100 > 0)
        size.width = outer_width - 100;
    if (outer_height - 1570 > 0)
        size.height = outer_height - 1550;
    return size;
}
