// Unknown commands, suggestions, the help command and the help pages.

#include "ProcessorFixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace tolvane::testing {
namespace {

using Texts = std::vector<std::string>;

// The title and heading stand outside whatever the body holds, so an exact comparison of the reply
// also shows that no text from outside the topic got into it.
std::string Page(const std::string& body) {
    return "<!DOCTYPE html>\n<html><head><title>t</title></head><body><h1>T</h1>\n" + body +
           "\n</body></html>\n";
}

class HelpTest : public ProcessorTest {
protected:
    // A page in the data folder's own help folder.
    void WritePage(const std::string& file, const std::string& body) {
        // An output stream creates no folders, so the folder must exist before the file is opened.
        // An existing folder is no error, which lets one test write several pages.
        std::filesystem::create_directories(folder_.File("help"));
        // The unnamed stream is closed at the end of the statement, so the page is on disk before
        // the next command reads it.
        std::ofstream(folder_.File("help/" + file)) << Page(body);
    }

    // The reply HELP followed by the suggestions for the word.
    std::string Suggested(const std::string& word) {
        // Built from the processor's own suggestions with the limit 0.5, so the tests do not
        // depend on the exact list. The word is given in upper case, as HELP looks it up; with no
        // suggestion the result is "HELP;".
        std::string text = "HELP";
        for (const std::string& keyword : processor_->SuggestCommands(word, 0.5))
            text += " " + TCommandItem::QuoteToken(keyword);
        return text + ";";
    }
};

TEST_F(HelpTest, UnknownCommandsAreAnsweredWithSuggestions) {
    // Nothing is near enough to XYZZY, yet the reply keeps the words "Suggestions: " with an empty
    // list behind them.
    EXPECT_EQ(Run("XYZZY"), "ERROR \"Invalid command: XYZZY. Suggestions: \";");
    EXPECT_EQ(lastCode_, kProcUnknownCommand);
    processor_->Register("?sessions", [](TTolvaneCommand&) {});
    processor_->Register("?sessionlist", [](TTolvaneCommand&) {});
    // Only the start is compared, since the suggestions that follow depend on the other registered
    // commands. Keywords registered in lower case come back in upper case.
    EXPECT_EQ(Run("SESIONS").find("ERROR \"Invalid command: SESIONS. Suggestions: ?SESSIONS, "), 0u);
    EXPECT_EQ(Run("?VERSIONNAME;XYZZY"),
              "VERSIONNAME 0.20.0.7;ERROR \"Invalid command: XYZZY. Suggestions: \";");
    EXPECT_EQ(lastCode_, 0) << "another command gave a result";
}

TEST_F(HelpTest, HelpAloneListsEveryKeywordWithPlayerCommandsBehindSid) {
    // Guarantees a player command in the list. Its keyword holds a blank, so it is expected as one
    // quoted token, "SID PLAYERID ROLL".
    processor_->Register("playerid roll", [](TTolvaneCommand&) {});
    std::string expected = "HELP";
    for (const std::string& keyword : processor_->GetCommandList())
        expected +=
            " " + TCommandItem::QuoteToken(keyword.rfind("PLAYERID ", 0) == 0 ? "SID " + keyword : keyword);
    EXPECT_EQ(Run("help"), expected + ";");
    // The expected text is worked out by the same rule the command has to follow, so these two
    // checks make sure the rule was really applied to something.
    EXPECT_NE(expected.find(" \"SID PLAYERID ROLL\" "), std::string::npos) << expected;
    EXPECT_EQ(expected.find("\"PLAYERID "), std::string::npos) << "every player command behind SID";
    EXPECT_EQ(Run("?HELP"), expected + ";");
}

TEST_F(HelpTest, HelpWithWordsShowsTheTopicOfThePage) {
    const std::string echo =
        "HELP \"Syntax: ECHO [<token> ...]. Answers its parameters unchanged. Reply: ECHO "
        "[<token> ...]. Example: ECHO INIT_DONE answers ECHO INIT_DONE.\";";
    EXPECT_EQ(Run("help echo"), echo) << "the pages installed beside the default map";
    EXPECT_EQ(Run("HELP ECHO"), echo);
    const std::string name = Run("help sid ?name");
    EXPECT_EQ(name.find("HELP \"Syntax: SID <session> ?NAME. Answers the name of the session."), 0u) << name;
    EXPECT_EQ(Run("help \"sid ?name\""), name) << "blanks become underscores";
    // No page exists for the word, so the answer falls back to suggestions instead of an error.
    EXPECT_EQ(Run("help foo"), Suggested("FOO"));
    EXPECT_EQ(Run("help ../map"), Suggested("../MAP")) << "a page name outside [A-Za-z0-9_] opens no file";
}

TEST_F(HelpTest, TopicIsTheTextBetweenTheTopicDivAndTheFooter) {
    // Covers the plain case: tags go, the entity becomes &, and the text before the div, in the
    // footer and after it is left out.
    WritePage("cmd_alpha.htm", "<p>before</p><div id=\"topic_content\"><p>One <b>two</b> &amp; three.</p>"
                               "<p class=\"rvps5\">footer</p></div><p>after</p>");
    WritePage("cmd_beta.htm", "<div id=\"other\"><p>Not a topic.</p></div>");
    WritePage("cmd_gamma.htm", "<div id=\"Topic_Content\"><p>Wrong case.</p></div>");
    // Without a footer the closing div does not end the topic: "still" is included, and so is a
    // line break that Page puts behind the body.
    WritePage("cmd_delta.htm", "<div id=\"topic_content\">Open <p>and on</p></div><p>still</p>");
    EXPECT_EQ(Run("help alpha"), "HELP \"One two & three.\";");
    EXPECT_EQ(Run("help beta"), Suggested("BETA"));
    EXPECT_EQ(Run("help gamma"), Suggested("GAMMA"));
    EXPECT_EQ(Run("help delta"), "HELP " + TCommandItem::QuoteToken("Open and onstill\n") + ";")
        << "the topic runs on to the footer";
}

TEST_F(HelpTest, TheDataFolderWinsAndAVanishedFolderIsSearchedAgain) {
    // Has the file name of an installed page, so the reply shows which folder was used.
    WritePage("cmd_echo.htm", "<div id=\"topic_content\">Local echo.<p class=\"rvps5\">f</p></div>");
    EXPECT_EQ(Run("help echo"), "HELP \"Local echo.\";");
    EXPECT_EQ(server_->GetHelpFile(), folder_.File("help"));
    std::filesystem::remove_all(folder_.File("help"));
    // Asked before the next HELP, because that command searches again and would find the installed
    // pages.
    EXPECT_EQ(server_->GetHelpFile(), "");
    EXPECT_EQ(Run("help echo").find("HELP \"Syntax: ECHO"), 0u) << "found beside the default map";
}

TEST_F(HelpTest, EveryKeywordHasItsPage) {
    for (const std::string& keyword : processor_->GetCommandList()) {
        // The keyword goes in unquoted, so one of several words arrives as several parameters. A
        // keyword registered without a page fails here.
        std::string text = Run("help " + keyword);
        EXPECT_EQ(text.find("HELP \"Syntax: "), 0u) << keyword << ": " << text;
    }
}

TEST_F(HelpTest, ThePlayerCommandsListedBehindSidShowTheirOwnPages) {
    // Processed directly rather than through Run, so the listed keywords can be read as parameters
    // without taking quoted text apart.
    std::unique_ptr<TTolvaneCommand> list = NewRequest("help");
    processor_->ProcessItem(*list, true);
    ASSERT_EQ(list->GetResponseCount(), 1);
    int forms = 0;
    int queries = 0;
    // Parameter 0 is the word HELP and is not part of the count, so the loop starts at 1 and
    // includes the count itself.
    for (int32_t p = 1; p <= list->GetResponseParamCount(0); ++p) {
        const std::string listed = list->GetResponseParam(0, p);
        if (listed.rfind("SID PLAYERID ", 0) != 0) continue;
        // Drops the four characters of "SID ": "SID PLAYERID ROLL" becomes "PLAYERID ROLL".
        const std::string own = listed.substr(4);
        const std::string page = Run("help " + own);
        EXPECT_EQ(page.find("HELP \"Syntax: "), 0u) << own << ": " << page;
        EXPECT_EQ(Run("help " + LowerCase(listed)), page) << listed;
        EXPECT_EQ(Run("?help " + TCommandItem::QuoteToken(listed)), page) << listed;
        ++forms;
        if (own.find('?') != std::string::npos) ++queries;
    }
    const Texts keywords = processor_->GetCommandList().TakeRest();
    // As many forms as registered player commands, so none was skipped by the prefix test in the
    // loop.
    EXPECT_EQ(forms, std::count_if(keywords.begin(), keywords.end(),
                                   [](const std::string& k) { return k.rfind("PLAYERID ", 0) == 0; }));
    EXPECT_GT(queries, 0);
}

} // namespace
} // namespace tolvane::testing
