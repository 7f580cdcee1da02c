# Writes the bytes of INPUT as a C++ array named after NAME into OUTPUT.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT} "// Generated from ${NAME}: do not edit.\nextern const unsigned char kAsset_${NAME}[] = {\n${bytes}\n};\nextern const unsigned kAssetSize_${NAME} = ${size};\n")
