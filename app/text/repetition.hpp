#pragma once

#include <string_view>

namespace tovrinax {

// Whether a reply broken off at its answer budget ends in a loop: its last bytes are one piece of
// text written again and again (a line, a sentence, a phrase), at least three times over and
// over at least 120 bytes. A model caught in such a loop writes on until its budget stops it.
// A loop may count on ("12. Bob sends the notes." then "13. Bob sends the notes."): a number
// stands for its copy when it is the same or one more. A list or a table whose figures differ,
// or that counts by more than one, is no loop. Rules, table borders and blanks (blanks, ASCII signs,
// dashes, box-drawing characters) are a loop only when they go on for over a kilobyte, further than
// layout goes; emoji or ellipses are a loop from 120 bytes like words.
bool ends_in_a_loop(std::string_view reply);

}  // namespace tovrinax
