#include "../ScreenTestSupport.h"
#include "app/notes/TDLinkCapture.h"
#include "app/screens/common/TDAppearance.h"
#include "app/screens/common/TDLinkCard.h"
#include "app/screens/common/TDListCard.h"

#include <QFontMetricsF>

#include <gtest/gtest.h>

namespace {

// The width the description's one line has when shaped, trailing spaces left out as a line break
// leaves them.
double shapedWidth(const TDLinkCard& card)
{
    QString text = card.descriptionText();
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return QFontMetricsF(tdappearance::systemFont(TDLinkCard::descriptionFontSize)).horizontalAdvance(text);
}

} // namespace

// The line count a list sizes a card by comes from summed advances; it must agree with the shaped
// text at every column width, also right at the text's own width, for text of any kind, and
// whether the sum ran to the end at once or was taken up again as wider columns asked.
TEST(TDLinkDescriptionWidth, AgreesWithTheShapedTextAtEveryWidth)
{
    // Pair after pair never met, as in Chinese text: shaped whole past a few.
    QString han;
    for (int k = 0; k < 120; ++k)
        han += QChar(char16_t(0x4E00 + (k * 7919) % 3000));
    const std::vector<std::optional<QString>> descriptions = {
        han,
        std::nullopt,
        QString(),
        QString("Short."),
        QString("AVATAR To We, Wa LT Ty P. V. Yo \u2014 kerning at every turn; office affluent ffi ffl"),
        QString(
            "The studio\u2019s notes on \u201Cpaper\u201D \u2026 caf\u00E9, na\u00EFve, \u00C5ngstr\u00F6m, "
            "\u0391\u03B8\u03AE\u03BD\u03B1, \u041C\u043E\u0441\u043A\u0432\u0430"),
        QString(
            "\u5C55\u89A7\u4F1A\u306E\u304A\u77E5\u3089\u305B \uD55C\uAD6D\uC5B4 \u30AB\u30BF\u30AB\u30CA"),
        QString("\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 mixed with Latin"),
        QString("Emoji \U0001F3A8 and a combining e\u0301 and a soft\u00ADhyphen"),
        QString("Tabs\tand\nline breaks\r\nand a control \u0001 and a no-break\u00A0space"),
        QString("Trailing spaces     "),
        // A sign of no script takes the font of the script beside it, wider beside Katakana.
        QString("\u4C00\u21BD\u012C\u02FC\u5C55\u23A7\u4A6E\u241A\u3030\u30E5\u30CA"),
        QString("Sale \u3030\u30BB\u30FC\u30EB\u3030 today"),
        QString("word ").repeated(300),
        QString("Sketch ").repeated(40) + QString("\u00E9t\u00E9 ").repeated(20),
    };
    for (const auto& description : descriptions) {
        const TDLink link { QString("Title"), description, "https://example.com", platform::Uuid::random(),
            {} };
        const TDLinkCard card(link);
        const double truth = shapedWidth(card);
        SCOPED_TRACE(card.descriptionText().left(60).toStdString());
        std::vector<int> widths { 1, 40, 300, 764, 1164, 2600 };
        for (int delta = -4; delta <= 4; ++delta)
            widths.push_back(std::max(1, int(std::floor(truth)) + delta));
        std::sort(widths.begin(), widths.end());

        TDLinkDescriptionWidth resumed(link.desc);
        for (int width : widths) {
            const int expected = truth <= width ? 1 : 2;
            EXPECT_EQ(TDLinkDescriptionWidth(link.desc).linesAt(width, link.desc), expected) << width;
            EXPECT_EQ(resumed.linesAt(width, link.desc), expected) << width << ", after narrower ones";
        }
        // Asked again at a narrow width after a wide one, nothing is summed twice or lost.
        EXPECT_EQ(resumed.linesAt(40, link.desc), truth <= 40 ? 1 : 2);
    }
}

// A Hebrew title too long for its card reads from the right and ends in its ellipsis at the left;
// drawn as a left-to-right line it showed the ellipsis beside its first word, as if cut at the start.
TEST(TDLinkCard, ARightToLeftTitleEndsInItsEllipsisOnTheLeft)
{
    QString hebrew;
    for (int word = 0; word < 30; ++word)
        hebrew += QStringLiteral("\u05E9\u05DC\u05D5\u05DD ");
    const TDLink link { hebrew.trimmed(), QString("Short."), "https://example.com", platform::Uuid::random(),
        {} };
    TDLinkCard card(link);
    card.resize(400, card.heightForWidth(400));
    const QImage image = card.grab().toImage();
    const QFontMetrics title(tdappearance::systemFont(TDLinkCard::titleFontSize));
    const int top = tdlistcard::verticalPadding + 1;
    const QRect row(tdlistcard::horizontalPadding, top, TDLinkCard::textWidth(400), title.height());
    const QColor ground = image.pixelColor(2, card.height() / 2 + 2);
    const QRect ink = screentest::inkBounds(image, ground, row);
    ASSERT_FALSE(ink.isEmpty());
    // The dots of an ellipsis sit on the baseline; letters rise well above it.
    const QRect leftEnd = screentest::inkBounds(image, ground, QRect(ink.left(), row.top(), 4, row.height()));
    const QRect rightEnd
        = screentest::inkBounds(image, ground, QRect(ink.right() - 3, row.top(), 4, row.height()));
    EXPECT_LT(leftEnd.height(), ink.height() / 2) << "the ellipsis is not at the left end";
    EXPECT_GT(rightEnd.height(), ink.height() / 2) << "the title does not start at the right";
}

// A title too long for the card, cut short on it, reads whole in the tooltip, above the address.
TEST(TDLinkCard, TheTooltipHoldsTheWholeTitleAndTheAddress)
{
    const QString title = "Swiss Style Posters: A Visual History of the International Typographic Style";
    TDLinkCard card(
        TDLink { title, std::nullopt, "https://example.org/swiss", platform::Uuid::random(), {} });
    EXPECT_EQ(card.toolTip().remove(QChar(0x200B)), title + "\nhttps://example.org/swiss");
}

// An address shows as typed, except a host whose letters mix scripts to look like another site's,
// which shows in the form it is fetched by, a user name that could pass for the host, which is
// left out, and characters that show as nothing or as a space or turn the text around them, which
// show as the browser is sent them: on the card, its tooltip and what a screen reader hears.
TEST(TDLinkCard, AnAddressMadeToLookLikeAnotherSiteShowsTheHostItLeadsTo)
{
    const struct {
        QString typed;
        QString shown;
    } cases[] = {
        { u"https://b\u00FCcher.de/stra\u00DFe"_qs, u"https://b\u00FCcher.de/stra\u00DFe"_qs },
        { u"https://\u4F8B\u3048.jp/"_qs, u"https://\u4F8B\u3048.jp/"_qs },
        { u"https://\u043F\u0440\u0438\u043C\u0435\u0440.\u0440\u0444/"_qs,
            u"https://\u043F\u0440\u0438\u043C\u0435\u0440.\u0440\u0444/"_qs },
        { u"https://\u0430pple.com/sign-in?next=\u00E9"_qs,
            u"https://xn--pple-43d.com/sign-in?next=\u00E9"_qs },
        { u"http://www.p\u0430yp\u0430l.com"_qs, u"http://www.xn--pypl-53dc.com"_qs },
        { "https://xn--pple-43d.com/", "https://xn--pple-43d.com/" },
        { "https://www.bank.example@elsewhere.example/login", "https://elsewhere.example/login" },
        { "http://me:secret@example.com:8080/a@b?c=@", "http://example.com:8080/a@b?c=@" },
        { "not an address", "not an address" },
        { u"https://example.com/files/\u202Eexe.pdf"_qs, "https://example.com/files/%E2%80%AEexe.pdf" },
        { u"https://example.com/a\u2067b\u2069?q=\u200Fx"_qs,
            "https://example.com/a%E2%81%A7b%E2%81%A9?q=%E2%80%8Fx" },
        { u"https://example.com/#\u00A0\U000E0001"_qs, "https://example.com/#%C2%A0%F3%A0%80%81" },
        { u"https://example.com/p\u0085q\u2028r"_qs, "https://example.com/p%C2%85q%E2%80%A8r" },
        { u"javascript:\u202E)1(trela"_qs, "javascript:%E2%80%AE)1(trela" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        const TDLinkCard card(TDLink { "Title", std::nullopt, c.typed, platform::Uuid::random(), {} });
        EXPECT_EQ(card.addressText(), c.shown);
        // The tooltip may add places to wrap a long address.
        EXPECT_TRUE(card.toolTip().remove(QChar(0x200B)).contains(c.shown));
        EXPECT_TRUE(card.accessibleName().endsWith(c.shown));
        // What is stored and opened stays as typed.
        EXPECT_EQ(card.link().url, c.typed);
        // An address that is not opened is shown in the alert as on the card.
        if (!tdWebAddress(c.typed)) {
            EXPECT_TRUE(tdOpenLink(c.typed, {})->message.contains(c.shown));
        }
    }
}

// A page that names itself with nothing but white space gets the placeholder, as one that names
// nothing does; what is stored stays as the page gave it.
TEST(TDLinkCard, ATitleOfWhiteSpaceOnlyShowsThePlaceholder)
{
    const TDLinkCard blank(
        TDLink { u"  \t\u00A0 "_qs, "Bread", "https://example.com/", platform::Uuid::random(), {} });
    EXPECT_EQ(blank.titleText(), "No Title");
    EXPECT_TRUE(blank.accessibleName().startsWith("No Title"));
    EXPECT_EQ(blank.link().title, u"  \t\u00A0 "_qs);

    const TDLinkCard spaced(
        TDLink { " Menu ", "Bread", "https://example.com/", platform::Uuid::random(), {} });
    EXPECT_EQ(spaced.titleText(), " Menu ");
}

// A double or triple click opens the page once, not in a tab per click.
TEST(TDLinkCard, ADoubleOrTripleClickOpensThePageOnce)
{
    TDLink link { "Title", "Description", "https://example.com/a", platform::Uuid::random(),
        platform::Uuid::random() };
    TDLinkCard card(link);
    card.resize(300, TDLinkCard::heightFor(1));
    card.show();
    int opened = 0;
    QObject::connect(&card, &QAbstractButton::clicked, [&] { ++opened; });
    screentest::quickClicks(&card, 2);
    EXPECT_EQ(opened, 1);
    screentest::quickClicks(&card, 3);
    EXPECT_EQ(opened, 2);
}
