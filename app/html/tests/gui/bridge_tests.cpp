// The dialog bridge on the real engine: resource pages per language, the value bindings in both
// directions, the integer rules, missing elements, clicks reaching the handlers by id, and calls
// into the page's script.
#include "html_gui_fixture.h"

#include "app/html/html_engine.h"
#include "app/html/page_location.h"
#include "app/html/page_script.h"
#include "app/tray/vi32_zir_aru.h"
#include "platform/module.h"

#include <QTimer>
#include <QWebEnginePage>

using namespace htmltest;
using platform::Text;

namespace {

constexpr std::uint32_t kBridgePage = 1190;
constexpr std::uint32_t kLanguagePage = 1191;

// A dialog with one binding of each kind (and some to elements the page does not have), an
// event map by id and by name, and handlers the test gives.
class CBridgeTestDlg : public CDHtmlDialog {
  public:
    CBridgeTestDlg() = default;

    Text m_strName = u"dialog name";
    int m_nLevel = 12;
    int m_nBox = 1;
    int m_nChoice = 2;
    Text m_strAfter = u"dialog after";
    Text m_strByName = u"by name";
    Text m_strPlain = u"plain";
    Text m_strMissing = u"missing";
    int m_nMissingBox = 3;
    int m_nMissingChoice = 1;
    bool m_bBindMissingInteger = false;
    int m_nMissingInteger = 5;
    // Bound after "name" to the same element: the later binding is written last.
    bool m_bBindNameTwice = false;
    Text m_strNameAgain = u"second name";

    struct Click {
        Text id;
        std::optional<Text> url;
    };
    std::vector<Click> m_clicks;
    std::function<void(const CHtmlElement&)> m_onClick;
    std::vector<Text> m_navigated, m_completed;
    // Commands handled, and whether the dialog was waiting for its page at the time.
    std::vector<std::pair<std::uint32_t, bool>> m_commands;
    bool m_bWaiting = false;

    using CDHtmlDialog::OnCancel;

  protected:
    void DoDataExchange(CDataExchange& dx) override {
        CDHtmlDialog::DoDataExchange(dx);
        DDX_DHtml_ElementValue(dx, u"name", m_strName);
        if (m_bBindNameTwice)
            DDX_DHtml_ElementValue(dx, u"name", m_strNameAgain);
        DDX_DHtml_ElementValue(dx, u"level", m_nLevel);
        if (m_bBindMissingInteger)
            DDX_DHtml_ElementValue(dx, u"missing_integer", m_nMissingInteger);
        DDX_DHtml_CheckBox(dx, u"box", m_nBox);
        DDX_DHtml_SelectIndex(dx, u"choice", m_nChoice);
        DDX_DHtml_ElementValue(dx, u"after", m_strAfter);
        DDX_DHtml_ElementValue(dx, u"byname", m_strByName);
        DDX_DHtml_ElementValue(dx, u"plain", m_strPlain);
        DDX_DHtml_ElementValue(dx, u"missing_text", m_strMissing);
        DDX_DHtml_CheckBox(dx, u"missing_box", m_nMissingBox);
        DDX_DHtml_SelectIndex(dx, u"missing_choice", m_nMissingChoice);
    }
    std::vector<DHtmlEventMapEntry> GetDHtmlEventMap() override {
        return {
            OnClickEntry(u"btnFirst", this, &CBridgeTestDlg::OnButton),
            OnClickEntry(u"btnNamed", this, &CBridgeTestDlg::OnButton),
            OnClickEntry(u"btnOuter", this, &CBridgeTestDlg::OnButton),
            OnClickEntry(u"btnCheck", this, &CBridgeTestDlg::OnButton),
        };
    }
    bool OnCommand(std::uint32_t id) override {
        m_commands.emplace_back(id, m_bWaiting);
        return true;
    }
    void OnNavigateComplete(platform::TextView url) override { m_navigated.emplace_back(url); }
    void OnDocumentComplete(platform::TextView url) override { m_completed.emplace_back(url); }

  private:
    platform::HRESULT OnButton(const CHtmlElement& element) {
        m_clicks.push_back({element.GetId(), element.GetAttribute(u"url")});
        if (m_onClick)
            m_onClick(element);
        return S_OK;
    }
};

std::filesystem::path TestLibrary(std::uint16_t language) {
    return std::filesystem::path(ORVIX_TEST_PROGRAM_FOLDER) / std::to_string(language) /
           "orvixres.so";
}

class BridgeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_library = platform::ResourceModule::load(TestLibrary(1041));
        ASSERT_TRUE(m_library);
        platform::set_resource_module(m_library);
        m_dlg = std::make_unique<CBridgeTestDlg>();
        m_dlg->SetMessages(&m_messages);
        m_dlg->resize(640, 520);
        ASSERT_TRUE(m_dlg->Create());
        m_dlg->show();
    }
    void TearDown() override {
        m_dlg.reset();
        platform::set_resource_module(nullptr);
    }

    // Loads the test page and waits for its document.
    void LoadBridgePage() {
        ASSERT_TRUE(m_dlg->LoadFromResource(kBridgePage));
        ASSERT_TRUE(WaitForDocument(*m_dlg));
        // The dialog's values have reached the page once it loaded.
        ASSERT_TRUE(WaitUntil([&] {
            return Js(*m_dlg, "document.getElementById('name').value").toString() == "dialog name";
        }));
    }
    QString Value(const QString& id) {
        return Js(*m_dlg, QStringLiteral("document.getElementById('%1').value").arg(id)).toString();
    }
    void SetValue(const QString& id, const QString& value) {
        Js(*m_dlg, QStringLiteral("document.getElementById('%1').value = '%2'").arg(id, value));
    }

    std::shared_ptr<platform::ResourceModule> m_library;
    ScriptedMessages m_messages;
    std::unique_ptr<CBridgeTestDlg> m_dlg;
};

TEST_F(BridgeTest, ResourcePageWithItsStylesheetAndTheValuesWrittenAfterLoading) {
    LoadBridgePage();
    const Text url = MakeResourceUrl(TestLibrary(1041), kBridgePage);
    EXPECT_EQ(T(QUrl::fromPercentEncoding(m_dlg->Page()->url().toEncoded())), url);
    EXPECT_EQ(m_dlg->m_navigated, std::vector<Text>{m_dlg->m_completed});
    ASSERT_EQ(m_dlg->m_completed.size(), 1u);
    // the stylesheet CSS 1100, linked relatively, came from the same library
    EXPECT_EQ(Js(*m_dlg, "getComputedStyle(document.body).backgroundColor").toString(),
              "rgb(243, 246, 251)");
    // every kind written, in declaration order
    EXPECT_EQ(Value("level"), "12");
    EXPECT_EQ(Js(*m_dlg, "document.getElementById('box').checked").toBool(), true);
    EXPECT_EQ(Js(*m_dlg, "document.getElementById('box').indeterminate").toBool(), false);
    EXPECT_EQ(Js(*m_dlg, "document.getElementById('choice').selectedIndex").toInt(), 2);
    EXPECT_EQ(Value("after"), "dialog after");
    EXPECT_EQ(Js(*m_dlg, "document.getElementsByName('byname')[0].value").toString(), "by name");
    // a span has no value to write; missing elements are skipped
    EXPECT_EQ(Js(*m_dlg, "document.getElementById('plain').textContent").toString(), "plain text");
    EXPECT_TRUE(m_messages.boxes.empty());
    SaveScreenshot("bridge_test_page");
}

TEST_F(BridgeTest, ReadsEveryKindFromWhatTheUserEntered) {
    LoadBridgePage();
    ASSERT_TRUE(TypeInto(*m_dlg, "name", "Hanako"));
    ASSERT_TRUE(TypeInto(*m_dlg, "level", "  -17 "));
    ASSERT_TRUE(ClickElement(*m_dlg, "box")); // ticked -> unticked
    ASSERT_TRUE(
        WaitUntil([&] { return !Js(*m_dlg, "document.getElementById('box').checked").toBool(); }));
    Js(*m_dlg, "document.getElementById('choice').selectedIndex = 0");
    ASSERT_TRUE(m_dlg->UpdateData(true));
    EXPECT_EQ(m_dlg->m_strName, u"Hanako");
    EXPECT_EQ(m_dlg->m_nLevel, -17);
    EXPECT_EQ(m_dlg->m_nBox, 0);
    EXPECT_EQ(m_dlg->m_nChoice, 0);
    EXPECT_EQ(m_dlg->m_strAfter, u"dialog after");
    EXPECT_EQ(m_dlg->m_strByName, u"by name");
    // missing on the page: text reads as empty, box and selection stay
    EXPECT_EQ(m_dlg->m_strPlain, u"");
    EXPECT_EQ(m_dlg->m_strMissing, u"");
    EXPECT_EQ(m_dlg->m_nMissingBox, 3);
    EXPECT_EQ(m_dlg->m_nMissingChoice, 1);
    EXPECT_TRUE(m_messages.boxes.empty());
}

TEST_F(BridgeTest, WritesInDeclarationOrder) {
    m_dlg->m_bBindNameTwice = true;
    ASSERT_TRUE(m_dlg->LoadFromResource(kBridgePage));
    ASSERT_TRUE(WaitForDocument(*m_dlg));
    // the second binding of the element is written last
    EXPECT_TRUE(WaitUntil([&] { return Value("name") == "second name"; }));
    // and read last: both fields get the page's value
    SetValue("name", "from page");
    ASSERT_TRUE(m_dlg->UpdateData(true));
    EXPECT_EQ(m_dlg->m_strName, u"from page");
    EXPECT_EQ(m_dlg->m_strNameAgain, u"from page");
}

TEST_F(BridgeTest, IndeterminateCheckBoxesBothWays) {
    m_dlg->m_nBox = 2;
    LoadBridgePage();
    EXPECT_TRUE(Js(*m_dlg, "document.getElementById('box').indeterminate").toBool());
    EXPECT_FALSE(Js(*m_dlg, "document.getElementById('box').checked").toBool());
    m_dlg->m_nBox = 3;
    ASSERT_TRUE(m_dlg->UpdateData(false));
    EXPECT_TRUE(WaitUntil([&] {
        return Js(*m_dlg, "document.getElementById('box').checked").toBool() &&
               Js(*m_dlg, "document.getElementById('box').indeterminate").toBool();
    }));
    Js(*m_dlg, "var b = document.getElementById('box'); b.checked = true; b.indeterminate = true;");
    m_dlg->m_nBox = 0;
    ASSERT_TRUE(m_dlg->UpdateData(true));
    EXPECT_EQ(m_dlg->m_nBox, 3);
    Js(*m_dlg,
       "var b = document.getElementById('box'); b.checked = false; b.indeterminate = true;");
    ASSERT_TRUE(m_dlg->UpdateData(true));
    EXPECT_EQ(m_dlg->m_nBox, 2);
}

TEST_F(BridgeTest, ARefusedIntegerTellsTheUserFocusesTheElementAndStopsThere) {
    LoadBridgePage();
    SetValue("name", "read before");
    ASSERT_TRUE(TypeInto(*m_dlg, "level", "12a"));
    SetValue("after", "not read");
    Js(*m_dlg, "document.getElementById('choice').selectedIndex = 0");
    // the focus is elsewhere before the read
    ASSERT_TRUE(ClickElement(*m_dlg, "after"));
    ASSERT_TRUE(
        WaitUntil([&] { return Js(*m_dlg, "document.activeElement.id").toString() == "after"; }));
    EXPECT_FALSE(m_dlg->UpdateData(true));
    ASSERT_EQ(m_messages.boxes.size(), 1u);
    EXPECT_EQ(m_messages.boxes[0].text, u"Please enter an integer.");
    EXPECT_EQ(m_messages.boxes[0].buttons, DialogBoxButtons::Ok);
    EXPECT_EQ(m_dlg->m_strName, u"read before");
    EXPECT_EQ(m_dlg->m_nLevel, 12);
    EXPECT_EQ(m_dlg->m_nChoice, 2) << "the bindings after it keep their values";
    EXPECT_EQ(m_dlg->m_strAfter, u"dialog after");
    EXPECT_TRUE(WaitUntil([&] {
        return Js(*m_dlg, "document.activeElement.id").toString() == "level";
    })) << "the refused element has the focus";

    // blanks around the digits are fine; an empty integer element is refused every time
    SetValue("level", " 12\t");
    ASSERT_TRUE(m_dlg->UpdateData(true));
    EXPECT_EQ(m_dlg->m_nLevel, 12);
    SetValue("level", "");
    EXPECT_FALSE(m_dlg->UpdateData(true));
    EXPECT_FALSE(m_dlg->UpdateData(true));
    EXPECT_EQ(m_messages.boxes.size(), 3u);
}

TEST_F(BridgeTest, AnIntegerBoundToAMissingElementIsRefused) {
    m_dlg->m_bBindMissingInteger = true;
    LoadBridgePage();
    SetValue("after", "page after");
    EXPECT_FALSE(m_dlg->UpdateData(true));
    ASSERT_EQ(m_messages.boxes.size(), 1u);
    EXPECT_EQ(m_messages.boxes[0].text, u"Please enter an integer.");
    EXPECT_EQ(m_dlg->m_nLevel, 12);
    EXPECT_EQ(m_dlg->m_nMissingInteger, 5);
    EXPECT_EQ(m_dlg->m_strAfter, u"dialog after");
}

TEST_F(BridgeTest, NoDocumentNoExchange) {
    // before any page, and for a page the library does not have
    m_dlg->m_strName = u"kept";
    EXPECT_TRUE(m_dlg->UpdateData(true));
    EXPECT_EQ(m_dlg->m_strName, u"kept");
    ASSERT_TRUE(m_dlg->LoadFromResource(4242));
    EXPECT_FALSE(WaitUntil([&] { return m_dlg->IsDocumentLoaded(); }, std::chrono::seconds(2)));
    EXPECT_TRUE(m_dlg->UpdateData(true));
    EXPECT_EQ(m_dlg->m_strName, u"kept");
    EXPECT_TRUE(m_dlg->m_completed.empty());
}

TEST_F(BridgeTest, ClicksReachTheHandlersByIdAndByName) {
    LoadBridgePage();
    ASSERT_TRUE(ClickElement(*m_dlg, "btnFirst"));
    ASSERT_TRUE(WaitUntil([&] { return m_dlg->m_clicks.size() == 1; }));
    EXPECT_EQ(m_dlg->m_clicks[0].id, u"btnFirst");
    EXPECT_EQ(m_dlg->m_clicks[0].url, Text(u"https://www.orvix.example/first"));

    ASSERT_TRUE(ClickElement(*m_dlg, "btnNamed"));
    ASSERT_TRUE(WaitUntil([&] { return m_dlg->m_clicks.size() == 2; }));
    EXPECT_EQ(m_dlg->m_clicks[1].id, u"btnNamed");
    EXPECT_FALSE(m_dlg->m_clicks[1].url);

    // a click on an element inside a mapped one reaches the mapped one's handler
    ASSERT_TRUE(ClickElement(*m_dlg, "inner"));
    ASSERT_TRUE(WaitUntil([&] { return m_dlg->m_clicks.size() == 3; }));
    EXPECT_EQ(m_dlg->m_clicks[2].id, u"btnOuter");

    // an element outside the map reaches nothing
    ASSERT_TRUE(ClickElement(*m_dlg, "unmapped"));
    ASSERT_TRUE(ClickElement(*m_dlg, "btnFirst"));
    ASSERT_TRUE(WaitUntil([&] { return m_dlg->m_clicks.size() == 4; }));
    EXPECT_EQ(m_dlg->m_clicks[3].id, u"btnFirst");
}

TEST_F(BridgeTest, AHandlerReadsThePageAsThePageLeftIt) {
    LoadBridgePage();
    // the page's own handler sets the level; the dialog's handler reads after it, inside the
    // click, and can call into the page and read again
    std::vector<int> levels;
    CPageScript script(m_messages);
    m_dlg->m_onClick = [&](const CHtmlElement&) {
        m_dlg->UpdateData(true);
        levels.push_back(m_dlg->m_nLevel);
        script.SetDocument(m_dlg->GetDocumentScript().get());
        script.CallScript(u"displayError", {u"from", u"handler"});
        m_dlg->UpdateData(true);
        levels.push_back(m_dlg->m_nLevel);
    };
    ASSERT_TRUE(ClickElement(*m_dlg, "btnCheck"));
    ASSERT_TRUE(WaitUntil([&] { return levels.size() == 2; }));
    EXPECT_EQ(levels, (std::vector<int>{99, 99}));
    EXPECT_EQ(Js(*m_dlg, "JSON.stringify(window.calls)").toString(), R"([["from","handler"]])");
    EXPECT_TRUE(m_messages.boxes.empty());
}

TEST_F(BridgeTest, ScriptCallsReachThePageFunctionsWithTheirArgumentsInOrder) {
    CPageScript script(m_messages);
    // no document yet: nothing to hand over
    EXPECT_FALSE(m_dlg->GetDocumentScript());
    EXPECT_FALSE(script.SetDocument(m_dlg->GetDocumentScript().get()));
    ASSERT_EQ(m_messages.boxes.size(), 1u);
    EXPECT_EQ(m_messages.boxes[0].text, u"NULL pointer");

    LoadBridgePage();
    ASSERT_TRUE(script.SetDocument(m_dlg->GetDocumentScript().get()));
    EXPECT_TRUE(script.CallScript(u"displayError", {u"existing_mac", u"abc"}));
    EXPECT_TRUE(script.CallScript(u"countArguments"));
    EXPECT_EQ(Js(*m_dlg, "JSON.stringify(window.calls)").toString(),
              R"([["existing_mac","abc"],["count","0"]])");
    Text result = u"stale";
    EXPECT_TRUE(script.CallScript(u"answerText", {}, &result));
    EXPECT_EQ(result, u"an answer");
    EXPECT_TRUE(script.CallScript(u"answerNumber", {}, &result));
    EXPECT_EQ(result, u"") << "a number gives an empty result";
    EXPECT_EQ(m_messages.boxes.size(), 1u);
}

TEST_F(BridgeTest, FailedScriptCallsShowTheSystemTextAndChangeNothingElse) {
    LoadBridgePage();
    CPageScript script(m_messages);
    ASSERT_TRUE(script.SetDocument(m_dlg->GetDocumentScript().get()));
    const QString before = Js(*m_dlg, "document.body.innerHTML").toString();
    EXPECT_FALSE(script.CallScript(u"noSuchFunction", {u"x"}));
    ASSERT_EQ(m_messages.boxes.size(), 1u);
    EXPECT_EQ(m_messages.boxes[0].text, u"Unknown name.");
    EXPECT_EQ(m_messages.boxes[0].icon, DialogBoxIcon::Error);
    EXPECT_EQ(script.GetLastError(), u"Applicaion script error:\nUnknown name.");
    EXPECT_EQ(Js(*m_dlg, "document.body.innerHTML").toString(), before);
    EXPECT_EQ(Js(*m_dlg, "window.calls.length").toInt(), 0);

    EXPECT_FALSE(script.CallScript(u"fails"));
    EXPECT_FALSE(script.CallScript(u"notAFunction"));
    ASSERT_EQ(m_messages.boxes.size(), 3u);
    EXPECT_EQ(m_messages.boxes[1].text, u"Exception occurred.");
    EXPECT_EQ(m_messages.boxes[2].text, u"Member not found.");

    // the script object belongs to its document: after another navigation it is disconnected
    ASSERT_TRUE(m_dlg->LoadFromResource(kLanguagePage));
    ASSERT_TRUE(WaitUntil([&] { return m_dlg->m_completed.size() == 2; }));
    EXPECT_FALSE(script.CallScript(u"displayError", {u"a", u"b"}));
    ASSERT_EQ(m_messages.boxes.size(), 4u);
    EXPECT_EQ(m_messages.boxes[3].text, u"The object invoked has disconnected from its clients.");
}

TEST_F(BridgeTest, APageThatDoesNotAnswerInTimeFailsTheCallAndTheDialogGoesOn) {
    LoadBridgePage();
    CPageScript script(m_messages);
    ASSERT_TRUE(script.SetDocument(m_dlg->GetDocumentScript().get()));
    CDHtmlDialog::SetPageCallTimeout(std::chrono::milliseconds(300));
    struct Restore {
        ~Restore() { CDHtmlDialog::SetPageCallTimeout(std::chrono::seconds(10)); }
    } restore;
    EXPECT_FALSE(script.CallScript(u"busy", {u"2000"}));
    ASSERT_EQ(m_messages.boxes.size(), 1u);
    EXPECT_EQ(m_messages.boxes[0].text,
              u"This operation returned because the timeout period expired.");
    // once the page is free again, it answers as before
    CDHtmlDialog::SetPageCallTimeout(std::chrono::seconds(10));
    EXPECT_EQ(Js(*m_dlg, "document.getElementById('level').value").toString(), "12");
    Text result;
    EXPECT_TRUE(script.CallScript(u"busy", {u"10"}, &result));
    EXPECT_EQ(result, u"done");
}

TEST_F(BridgeTest, AMessageThatComesWhileTheDialogWaitsForItsPageIsHandledAfterTheWait) {
    LoadBridgePage();
    // A command for the dialog arrives while a page call waits for a busy page.
    QTimer::singleShot(100, [&] {
        EXPECT_EQ(platform::post_message(m_dlg->GetSafeHwnd(), kWmCommand, 4242, 0), S_OK);
    });
    m_dlg->m_bWaiting = true;
    const auto answer = m_dlg->RunScript(QStringLiteral("busy(800)"), true);
    m_dlg->m_bWaiting = false;
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->toString(), "done");
    ASSERT_TRUE(WaitUntil([&] { return !m_dlg->m_commands.empty(); }));
    EXPECT_EQ(m_dlg->m_commands[0].first, 4242u);
    EXPECT_FALSE(m_dlg->m_commands[0].second) << "not handled inside the page call";
}

TEST_F(BridgeTest, EscapeAndTheCloseBoxReachOnCancel) {
    LoadBridgePage();
    // a modeless window hides
    m_dlg->activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return m_dlg->isActiveWindow(); }));
    m_dlg->close();
    EXPECT_TRUE(WaitUntil([&] { return !m_dlg->isVisible(); }));
    m_dlg->show();
    ASSERT_TRUE(WaitUntil([&] { return m_dlg->isVisible(); }));
    QTest::keyClick(m_dlg.get(), Qt::Key_Escape);
    EXPECT_TRUE(WaitUntil([&] { return !m_dlg->isVisible(); }));
}

// ---- Pages per language ---------------------------------------------------------------------

TEST(ResourcePages, ComeFromTheLanguageLibraryTheUserInterfaceLanguageSelects) {
    struct Case {
        std::uint16_t uiLanguage;
        const char* page;
    };
    for (const Case& c : {Case{1041, "1041"}, Case{2052, "2052"}, Case{1033, "1033"},
                          // no library of its own: the English one
                          Case{1042, "1033"}, Case{3076, "1033"}}) {
        SCOPED_TRACE(c.uiLanguage);
        const auto library =
            CVi32ZirAru::LoadResourceLibrary(ORVIX_TEST_PROGRAM_FOLDER, c.uiLanguage);
        ASSERT_TRUE(library);
        platform::set_resource_module(library);
        {
            CBridgeTestDlg dlg;
            ASSERT_TRUE(dlg.Create());
            dlg.resize(510, 440);
            dlg.show();
            ASSERT_TRUE(dlg.LoadFromResource(kLanguagePage));
            ASSERT_TRUE(WaitForDocument(dlg));
            EXPECT_EQ(Js(dlg, "document.getElementById('language').textContent").toString(),
                      c.page);
            EXPECT_EQ(
                Js(dlg, "getComputedStyle(document.querySelector('header')).color").toString(),
                "rgb(255, 255, 255)");
            if (c.uiLanguage == 2052)
                SaveScreenshot("language_page_2052");
        }
        platform::set_resource_module(nullptr);
    }
}

TEST(ResourcePages, OnlyTheResourceSourceIsServed) {
    const auto library = platform::ResourceModule::load(TestLibrary(1041));
    ASSERT_TRUE(library);
    platform::set_resource_module(library);
    {
        CBridgeTestDlg dlg;
        ASSERT_TRUE(dlg.Create());
        // another library of the same kind, present on disk, is not loaded for a page: its load
        // ends, and ends failed
        dlg.Navigate(MakeResourceUrl(TestLibrary(2052), kLanguagePage));
        std::optional<bool> loaded;
        const auto watch = QObject::connect(dlg.Page(), &QWebEnginePage::loadFinished, &dlg,
                                            [&](bool ok) { loaded = ok; });
        ASSERT_TRUE(WaitUntil([&] { return loaded.has_value(); }));
        QObject::disconnect(watch);
        EXPECT_FALSE(*loaded);
        EXPECT_FALSE(dlg.IsDocumentLoaded());
        dlg.Navigate(MakeResourceUrl(TestLibrary(1041), kLanguagePage));
        ASSERT_TRUE(WaitForDocument(dlg));
        EXPECT_EQ(Js(dlg, "document.getElementById('language').textContent").toString(), "1041");
    }
    platform::set_resource_module(nullptr);
}

} // namespace
