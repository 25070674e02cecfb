// script_patch.h -- a kel trace script made into a Pd patch that plays it.
//
// The Pd tests run some of kel's trace scripts inside Pd: each line of the
// script becomes one message of a driver patch, sent one clock tick after
// the one before, so that the deferred work a line queues runs before the
// next line, as under kel. Only what Pd can play is taken:
//   new NAME vark ARGS   makes [vark ARGS] and a [receive kel-NAME] into it
//                        (by messages to the patch, at that line's turn)
//   new NAME msg TEXT    a message box of TEXT ($1..$9, commas), made with
//                        the patch; [list append 0 0 ...] before it gives a
//                        selector as $1 and 0 for a missing argument, as
//                        kel's message box does, and [print msg.NAME] on
//                        its outlet traces it
//   NAME [MESSAGE]       sends MESSAGE (bang when none) to kel-NAME
//   connect / disconnect A O B I   between those boxes
//   echo TEXT            prints TEXT through [print echo]
// Commands on a line are separated by ';'; blank lines and lines whose
// first non-blank character is '#' are skipped. Any other command, a
// backslash, a double quote, or a dollar outside a message box's text
// makes the script one that is not for Pd.
#pragma once

#include <string>
#include <vector>

struct script_patch {
    std::string patch;               // the driver patch, drv.pd
    std::vector<std::string> boxes;  // vark box names in the order they are made
    std::vector<std::string> msgs;   // message box names in the order they are made
};

// Makes the patch of `script` (the script's whole text). False when the
// script is not for Pd, with *why naming the reason and the line.
bool script_patch_make(const std::string &script, script_patch *out, std::string *why);
