cmake_minimum_required(VERSION 3.25)
# Puts the style, the script and the module into the page's template, in
# place of the lines that name them, so that the page is one file.
file(READ ${TEMPLATE} page)
file(READ ${STYLE} style)
file(READ ${SCRIPT} script)
file(READ ${MODULE} module)
# A "</script" inside a script would end it early.
string(REPLACE "</script" "<\\/script" module "${module}")
string(REPLACE "</script" "<\\/script" script "${script}")
string(REPLACE "/* @STYLE@ */" "${style}" page "${page}")
string(REPLACE "// @MODULE@" "${module}" page "${page}")
string(REPLACE "// @SCRIPT@" "${script}" page "${page}")
file(WRITE ${OUTPUT}.tmp "${page}")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
