// Which members of a downloaded archive may be extracted, judged from tar's two listings.
#include <gtest/gtest.h>

#include "voice/archive_members.hpp"

namespace kiln::discordvoice {
namespace {

TEST(ArchiveMembers, OnlyPlainFilesAndFoldersWithRelativeNames) {
    struct Case {
        const char* label;
        const char* names;
        const char* listing;
        bool accepted;
    };
    // names is tar's plain listing, one name per line; listing is the verbose one, where the first
    // character gives the entry type. Only - (file) and d (folder) pass, while l, h, c and p are
    // refused. Names must be relative with no .. step, though dots inside a name are fine. The two
    // listings must agree, and an empty archive is refused.
    const Case cases[] = {
        {"files and folders", "tool/\ntool/yt-dlp\n",
         "drwxr-xr-x u/g 0 2024-01-01 00:00 tool/\n-rwxr-xr-x u/g 9 2024-01-01 00:00 tool/yt-dlp\n",
         true},
        {"dots inside names", "a..b/c...d\n", "-rw-r--r-- u/g 1 2024-01-01 00:00 a..b/c...d\n",
         true},
        {"absolute name", "/etc/cron.d/x\n", "-rw-r--r-- u/g 1 2024-01-01 00:00 /etc/cron.d/x\n",
         false},
        {"parent step", "tool/../../x\n", "-rw-r--r-- u/g 1 2024-01-01 00:00 tool/../../x\n",
         false},
        {"bare parent", "..\n", "drwxr-xr-x u/g 0 2024-01-01 00:00 ..\n", false},
        {"symbolic link", "yt-dlp\n", "lrwxrwxrwx u/g 0 2024-01-01 00:00 yt-dlp -> /bin/sh\n",
         false},
        {"hard link", "yt-dlp\n", "hrw-r--r-- u/g 0 2024-01-01 00:00 yt-dlp link to x\n", false},
        {"device", "null\n", "crw-rw-rw- u/g 1,3 2024-01-01 00:00 null\n", false},
        {"fifo", "pipe\n", "prw-r--r-- u/g 0 2024-01-01 00:00 pipe\n", false},
        {"listings disagree", "a\nb\n", "-rw-r--r-- u/g 1 2024-01-01 00:00 a\n", false},
        {"empty archive", "", "", false},
    };
    for (const auto& test : cases) {
        const Error error = check_archive_members(test.names, test.listing);
        EXPECT_EQ(!error, test.accepted) << test.label << ": " << error.message;
        // Every refusal is reported as coming from setup's installExtras.
        if (error) {
            EXPECT_EQ(error.module, "setup");
            EXPECT_EQ(error.function, "installExtras");
        }
    }
}

}  // namespace
}  // namespace kiln::discordvoice
