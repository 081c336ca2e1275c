# cmake -DIN=file -DOUT=file.inc -P embed-text.cmake: writes IN as one C++ raw string literal.
file(READ ${IN} text)
string(LENGTH "${text}" length)
if(length GREATER 60000)
  string(SUBSTRING "${text}" 0 60000 text)
endif()
file(WRITE ${OUT}.tmp "R\"quillet_embedded(${text})quillet_embedded\"\n")
file(RENAME ${OUT}.tmp ${OUT})
