// Messages the start-up leaves for the player (the working folder that
// cannot be written, saves that were kept apart before the start), shown on
// screen one after another once the game runs: the next one as soon as no
// other message shows, so a message of the start-up's own is never hidden
// by them, nor they by it. Main thread only.
#pragma once

constexpr int kStartNoticeMax = 4;       // kept; more are dropped
constexpr int kStartNoticeMs = 10000;    // each is shown this long

// Keeps `text` (cut to the on-screen message's length) to be shown.
void start_notice_add(const char *text);
// Shows the next kept notice when no other message shows; the main loop
// calls it once a turn, and once before its first frame.
void start_notice_show();
