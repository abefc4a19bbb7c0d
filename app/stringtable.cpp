/*
 * Maps a result code to its log text by a linear search of a fixed table, after folding code 3
 * onto 206; codes without an entry get a generic line.
 */
#include "app/stringtable.h"

namespace tessaly {
namespace {

struct Message {
  int id;
  const char* text;
};

// Searched front to back, so a duplicated id would only ever yield its first text.
constexpr Message kMessages[] = {
    {102, "Bin Version lower than Depend!\r\n"},
    {103, ":File IC type error!\r\n"},
    {200, ": MD5 Check error! \r\n"},
    {201, ": File Name format error! \r\n"},
    {202, ": Cannot find File Size in header!\r\n"},
    {203, ": Cannot find File Bin ID in header!\r\n"},
    {204, ": File Bin ID error! \r\n"},
    {205, ": Cannot find File Version in header!\r\n"},
    {206, ": File Cannot open! \r\n"},
    {207, ": File Size error! \r\n"},
    {210, ":Image Type error!\r\n"},
};

}  // namespace

std::string StringTableText(int id) {
  if (id == 3) id = 206;
  for (const Message& m : kMessages)
    if (m.id == id) return m.text;
  return ": Error " + std::to_string(id) + "\r\n";
}

}  // namespace tessaly
