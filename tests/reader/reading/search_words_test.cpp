// How the end of a search step reads on the status line, without a window.
#include <gtest/gtest.h>

#include "reader/reading/search.hpp"

namespace {

using folivex::reader::find::PollAnswer;
using folivex::reader::find::SearchHit;
using folivex::reader::reading::AnswerWords;
using End = folivex::reader::find::StepEnd;
using K = AnswerWords::Kind;

TEST(SearchWords, EachStepEndReadsAsItShould) {
    const SearchHit hit{120, 125};
    // with_hit says whether the answer carries a hit beside its end. The "hit" ends set it; NoHit
    // and None go without one.
    struct Case {
        const char* shows;
        End end;
        bool with_hit;
        AnswerWords expected;
    };
    // Clear and Keep both come with empty text, so the kind alone tells "remove the old message"
    // from "leave it there". The wrapped ends say where the search resumed, though they have a hit
    // too.
    const Case cases[] = {
        {"a hit found takes back the last message", End::Found, true, {K::Clear, ""}},
        {"a hit after wrapping to the start says so",
         End::WrappedToStart,
         true,
         {K::Say, "fin du document atteinte : recherche reprise au d\u00e9but"}},
        {"a hit after wrapping to the end says so",
         End::WrappedToEnd,
         true,
         {K::Say, "d\u00e9but du document atteint : recherche reprise \u00e0 la fin"}},
        {"no hit names the query",
         End::NoHit,
         false,
         {K::Say, "\u00ab z\u00e8bre \u00bb introuvable dans le document"}},
        {"a step still running leaves the message", End::None, false, {K::Keep, ""}},
    };
    for (const auto& c : cases) {
        PollAnswer answer;
        answer.end = c.end;
        if (c.with_hit) answer.hit = hit;
        // The same query goes in for each case, but only the NoHit text may quote it, between «
        // and ».
        EXPECT_EQ(folivex::reader::reading::answer_words(answer, "z\u00e8bre"), c.expected) << c.shows;
    }
}

}  // namespace
