// velnor report over logs and a ledger: the figures per job, station, board and run, as
// text, JSON and a page that headless Chromium shows.
#include <gtest/gtest.h>
