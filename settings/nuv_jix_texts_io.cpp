// Line output of the texts to text files.
#include "foundation/nuv_ansi_unicode_converter.h"
#include "foundation/nuv_fileutils.h"
#include "settings/nuv_jix_texts.h"

void WriteTextLine(TNuvTextFile& file, const UnicodeString& line) {
  WriteTextBytes(file, UnicodeToSysCharset(line) + "\n");
}

void WriteLineFlush(TNuvTextFile& file, const UnicodeString& line) {
  WriteTextLine(file, line);
  FlushText(file);
}
