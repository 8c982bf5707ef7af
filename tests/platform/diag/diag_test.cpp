#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/diag/diag.h"

namespace {

std::string _read_file(const std::string &path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(Diag, EachRecordIsOneTimeStampedLineInTheLogFile) {
    char dir[] = "/tmp/diag_test_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    std::string path = std::string(dir) + "/diag.log";
    diag_msg(65, 8, "before open goes nowhere");
    ASSERT_EQ(0, diag_open(path.c_str(), false));
    diag_msg(65, 8, "[TC_PDP] two\r\nlines");
    diag_printf("platform %d", 42);
    diag_close();
    diag_msg(65, 8, "after close goes nowhere");

    std::string log = _read_file(path);
    std::istringstream lines(log);
    std::string l1, l2, l3;
    ASSERT_TRUE(std::getline(lines, l1));
    ASSERT_TRUE(std::getline(lines, l2));
    EXPECT_FALSE(std::getline(lines, l3));
    // "YYYY-MM-DD HH:MM:SS.mmm ssid/mask text"
    EXPECT_EQ(l1.substr(23), " 65/0x08 [TC_PDP] two  lines");
    EXPECT_EQ(l1[4], '-');
    EXPECT_EQ(l1[19], '.');
    EXPECT_EQ(l2.substr(23), " 0/0x02 platform 42");
    unlink(path.c_str());
    rmdir(dir);
    EXPECT_EQ(-1, diag_open("/nonexistent-dir/x/diag.log", false));
    diag_close();
}

TEST(Diag, LogMovesToDotOneAtItsSizeAndKeepsOneOldFile) {
    char dir[] = "/tmp/diag_test_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    std::string path = std::string(dir) + "/diag.log";
    { std::ofstream(path) << std::string(500, 'x') << "\n"; }  // a file left by the last run counts
    ASSERT_EQ(0, diag_open(path.c_str(), false));
    diag_set_rotation(2000);
    for (int i = 0; i < 200; i++) diag_printf("record %03d", i);
    diag_set_rotation(0);
    diag_close();

    std::string now = _read_file(path), old = _read_file(path + ".1");
    EXPECT_LE(now.size(), 2000u);
    EXPECT_LE(old.size(), 2000u);
    EXPECT_GT(old.size(), 1000u);
    EXPECT_NE(now.find("record 199"), std::string::npos);
    EXPECT_EQ(now.find("record 000"), std::string::npos);
    // Each file holds whole records only.
    EXPECT_EQ(now.back(), '\n');
    EXPECT_EQ(now.substr(23, 8), " 0/0x02 ");
    EXPECT_EQ(old.find("xxxx"), std::string::npos) << "only one old file is kept";
    EXPECT_NE(access((path + ".2").c_str(), F_OK), 0);
    unlink(path.c_str());
    unlink((path + ".1").c_str());
    rmdir(dir);
}

TEST(Diag, CaptureCollectsRecordsForTests) {
    diag_msg(1, 1, "not captured");
    diag_capture_begin();
    diag_msg(65, 0x10, "fatal");
    std::string big(3 * DIAG_TEXT_MAX, 'y');
    diag_msg(65, 1, big.c_str());
    auto records = diag_capture_end();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].ssid, 65);
    EXPECT_EQ(records[0].mask, 0x10u);
    EXPECT_EQ(records[0].text, "fatal");
    EXPECT_EQ(records[1].text.size(), DIAG_TEXT_MAX);
    diag_msg(1, 1, "after end");
    EXPECT_TRUE(diag_capture_end().empty());
}

TEST(DiagUlog, RingKeepsTheNewestBytes) {
    EXPECT_EQ(nullptr, diag_ulog_open("", 128));
    diag_ulog *log = diag_ulog_open("uart_drv", 64);
    ASSERT_NE(nullptr, log);
    EXPECT_EQ(log, diag_ulog_open("uart_drv", 4096));
    EXPECT_EQ(log, diag_ulog_find("uart_drv"));
    EXPECT_EQ(nullptr, diag_ulog_find("other"));

    diag_ulog_write(log, "first");
    char out[128];
    EXPECT_EQ(6u, diag_ulog_read(log, out, sizeof out));
    EXPECT_STREQ("first\n", out);
    for (int i = 0; i < 20; i++) diag_ulog_printf(log, "line %02d", i);  // 8 bytes each
    EXPECT_EQ(64u, diag_ulog_read(log, out, sizeof out));
    EXPECT_STREQ("line 12\nline 13\nline 14\nline 15\nline 16\nline 17\nline 18\nline 19\n", out);
    char small[9];
    EXPECT_EQ(64u, diag_ulog_read(log, small, sizeof small));
    EXPECT_STREQ("line 12\n", small);
}

}  // namespace
