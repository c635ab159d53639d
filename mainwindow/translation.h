#pragma once

// The program's own sentences and the toolkit's dialogs (file dialog, button
// captions, a text box's menu) in Traditional Chinese, or, once taken away
// again, in English as they are written. The main window's captions follow
// their own table; this follows the language those captions are in.
void use_chinese_translation(bool chinese);
