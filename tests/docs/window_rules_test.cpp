// The rules of the document and payment windows that need no window: the PDF test and the
// viewer's address, the payment return, the Grand Final payment's pending record and
// hand-over, pictures' media types and outside links.
#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/runtime.hpp"
#include "docs/checkout.hpp"
#include "docs/checkout_gf.hpp"
#include "docs/document_access.hpp"
#include "docs/links.hpp"
#include "docs/viewer.hpp"

namespace {

// The whole five-byte mark "%PDF-" has to lie inside the first 1024 bytes, though it may start
// anywhere there. With 1019 spaces in front it ends at byte 1024 and counts; with 1020 it ends at
// 1025 and does not. A byte order mark or HTML in front does no harm.
TEST(Viewer, APdfHasItsMarkWithinTheFirst1024Bytes) {
  struct Case {
    std::string bytes;
    bool pdf;
  } cases[] = {
      {"%PDF", false},
      {"%PDF-", true},
      {std::string(1019, ' ') + "%PDF-1.7", true},
      {std::string(1020, ' ') + "%PDF-1.7", false},
      {"\xEF\xBB\xBF%PDF-1.4", true},
      {"<html>%PDF-", true},
      {"PK\x03\x04", false},
      {"", false},
  };
  // A failure shows the size instead of the bytes, because the padded inputs run to over a
  // thousand characters and differ only in length.
  for (const auto& c : cases) EXPECT_EQ(docs::looks_like_pdf(c.bytes), c.pdf) << c.bytes.size();
}

// An unencoded "&" in a title would start a new parameter and cut the title short, so it becomes
// %26. A space becomes %20 and not "+", text outside ASCII is encoded byte by byte from its UTF-8
// form, and "~" stays as it is.
TEST(Viewer, PageAddressEncodesEveryValue) {
  EXPECT_EQ(docs::viewer_page_address("0a-b", "R&D report", "r&d.pdf"),
            "viewer.html?k=0a-b&title=R%26D%20report&name=r%26d.pdf");
  EXPECT_EQ(docs::viewer_page_address("k", "\xC3\xBC~", "x"), "viewer.html?k=k&title=%C3%BC~&name=x");
}

// Two addresses end the window: one whose query has payment-success, whatever its value, even
// empty, and one whose path is exactly /velthra/payment-failed. Both need https and the portal's
// own host. If the host is unknown or empty nothing matches, so the window stays open.
TEST(Checkout, OnlyThePortalsReturnAddressEndsTheWindow) {
  const std::optional<std::string> host = "brevolt.example";
  struct Case {
    const char* address;
    std::optional<std::string> host;
    bool ends;
  } cases[] = {
      {"https://brevolt.example/any/path?x=1&payment-success=true", host, true},
      {"https://brevolt.example/p?payment-success=", host, true},
      {"https://brevolt.example/velthra/payment-failed", host, true},
      {"https://brevolt.example/velthra/payment-failed/", host, false},
      {"https://brevolt.example/velthra/payment-failedx", host, false},
      {"http://brevolt.example/p?payment-success=true", host, false},
      {"https://other.example/p?payment-success=true", host, false},
      {"https://brevolt.example/p?payment-success=true", std::nullopt, false},
      {"https://brevolt.example/p?payment-success=true", std::string(), false},
      {"not an address", host, false},
  };
  for (const auto& c : cases) EXPECT_EQ(docs::parse_checkout_return(c.address, c.host), c.ends) << c.address;
}

class GfPayment : public testing::Test {
 protected:
  // The slot outlives a single test, so it is emptied on both sides; a record left behind would
  // change what the next gf_payment_record call does.
  void SetUp() override { docs::gf_payment_slot().reset(); }
  void TearDown() override { docs::gf_payment_slot().reset(); }
  using Pair = std::optional<std::pair<std::string, std::string>>;
};

// The steps form one sequence on a single record and cannot be reordered: two payments in
// generation 1, a hand-over that starts the confirmation, the refusals while it runs, and then the
// one call that clears the slot.
TEST_F(GfPayment, ReuseKeepsThePreviousPaymentAndAConfirmationLocksTheRecord) {
  // The caller takes the lock and holds it over the whole sequence, so no other thread that takes
  // the same lock can see the record between two steps.
  std::lock_guard lock(docs::gf_payment_lock());
  ASSERT_TRUE(docs::gf_payment_record("t1", "s1", 1));
  ASSERT_TRUE(docs::gf_payment_record("t2", "s1", 1));  // the same window, reused
  EXPECT_EQ(docs::gf_payment_slot()->previous, (Pair{{"t1", "s1"}}));
  // A miss has no side effect: had it started a confirmation, the t1 check that follows would
  // return nothing as well.
  EXPECT_EQ(docs::gf_payment_intent_check("t9"), Pair{}) << "an unknown transaction";
  // This is more than a lookup. t1 is found as the previous payment, although t2 is the current
  // one, and the hit marks the record as confirming. The remaining expectations depend on that
  // mark.
  EXPECT_EQ(docs::gf_payment_intent_check("t1"), (Pair{{"t1", "s1"}})) << "the late hand-over of the first";
  EXPECT_EQ(docs::gf_payment_intent_check("t2"), Pair{}) << "a second load while confirming does nothing";
  // The refusal also covers a new window with generation 2, so the record still belongs to
  // generation 1. That is why ending generation 2 leaves the slot filled and ending generation 1
  // empties it.
  EXPECT_EQ(docs::gf_payment_record("t3", "s1", 2).error(), docs::kConfirming);
  EXPECT_EQ(docs::gf_payment_confirming_check().error(), docs::kConfirming);
  docs::gf_payment_forget(1);
  EXPECT_TRUE(docs::gf_payment_slot()) << "a closed window keeps a running confirmation's record";
  docs::gf_payment_forget_after_confirm(2);
  EXPECT_TRUE(docs::gf_payment_slot()) << "another generation's end leaves it";
  docs::gf_payment_forget_after_confirm(1);
  EXPECT_FALSE(docs::gf_payment_slot());
}

// The previous payment is kept only within one generation: recording t2 under generation 2
// replaces t1 altogether. When window 1 then closes late, its forget call must not remove the
// record that now belongs to window 2.
TEST_F(GfPayment, ANewWindowDropsAnotherGenerationsRecord) {
  std::lock_guard lock(docs::gf_payment_lock());
  ASSERT_TRUE(docs::gf_payment_record("t1", "s1", 1));
  ASSERT_TRUE(docs::gf_payment_record("t2", "s2", 2));
  EXPECT_FALSE(docs::gf_payment_slot()->previous);
  docs::gf_payment_forget(1);
  EXPECT_TRUE(docs::gf_payment_slot());
  docs::gf_payment_forget(2);
  EXPECT_FALSE(docs::gf_payment_slot());
}

// The hand-over needs the application's own origin, the checkout-gf.html page and a non-empty done
// value. Of repeated keys the last one counts, and both %20 and "+" decode to a space, so
// done=a&done=t%202 gives "t 2". A missing status still hands over, with an empty second value.
TEST(GfCheckout, HandOverAndSecureContextProbe) {
  using H = std::optional<std::pair<std::string, std::optional<std::string>>>;
  const std::string o = "corvantis://localhost";
  struct Case {
    std::string address;
    H want;
  } handovers[] = {
      {o + "/checkout-gf.html?done=t1&status=succeeded", H{{"t1", "succeeded"}}},
      {o + "/checkout-gf.html?done=t1", H{{"t1", std::nullopt}}},
      {o + "/checkout-gf.html?done=a&done=t%202&status=re+quires", H{{"t 2", "re quires"}}},
      {o + "/checkout-gf.html?done=", H{}},
      {o + "/checkout-gf.html?cs=x", H{}},
      {"https://evil.example/checkout-gf.html?done=t1", H{}},
      {o + "/index.html?done=t1", H{}},
  };
  for (const auto& c : handovers) EXPECT_EQ(docs::gf_checkout_handover(c.address), c.want) << c.address;
  // The probe has three outcomes: true, false, or no answer. The last path segment must be exactly
  // secure-context, under any parent path, and the value must be lower-case true or false; "TRUE"
  // and "1" count as no answer and not as false.
  struct Probe {
    const char* address;
    std::optional<bool> want;
  } probes[] = {
      {"corvantis://localhost/secure-context?value=true", true},
      {"corvantis://localhost/a/secure-context?x=1&value=false", false},
      {"corvantis://localhost/secure-context?value=TRUE", std::nullopt},
      {"corvantis://localhost/secure-context?value=1", std::nullopt},
      {"corvantis://localhost/secure-contexts?value=true", std::nullopt},
      {"corvantis://localhost/secure-context", std::nullopt},
  };
  for (const auto& p : probes) EXPECT_EQ(docs::secure_context_value(p.address), p.want) << p.address;
}

// Parameters after ";" and surrounding spaces are cut off before the type is returned. The
// comparison is case-sensitive, so "Image/PNG" is refused, and so is "image/" with nothing after
// the slash.
TEST(Pictures, OnlyAnImageMediaTypeIsAPicture) {
  struct Case {
    const char* type;
    std::optional<std::string> want;
  } cases[] = {
      {"image/png", "image/png"},
      {"image/svg+xml; charset=utf-8", "image/svg+xml"},
      {" image/jpeg ;q=1", "image/jpeg"},
      {"Image/PNG", std::nullopt},
      {"image/", std::nullopt},
      {"text/plain", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(docs::picture_media_type(c.type), c.want) << c.type;
}

TEST(Links, OutsideLinksGoToTheBrowserButNeverAProvidersOrAFile) {
  core::Runtime rt;
  rt.start();
  std::vector<std::string> opened;
  // This opener stands in for the browser and only notes the address. It captures the list by
  // reference, which holds because call waits for the coroutine to finish before it returns.
  docs::OpenAddress open = [&opened](std::string a) -> boost::asio::awaitable<std::expected<void, std::string>> {
    opened.push_back(a);
    co_return std::expected<void, std::string>{};
  };
  // The coroutine runs on the runtime's thread while the test blocks on the future, so rt.start()
  // has to come first. Success and error are folded into one string so that a single comparison
  // covers both.
  auto call = [&](std::string url, std::optional<docs::LinkSource> source) {
    auto r = rt.spawn(docs::open_external(open, std::move(url), source), boost::asio::use_future).get();
    return r ? std::string("opened") : r.error();
  };
  using S = docs::LinkSource;
  EXPECT_EQ(call("http://example.org/a", std::nullopt), "opened");
  EXPECT_EQ(call("https://gf.example/", S::grandfinal), "opened");
  EXPECT_EQ(call("mailto:a@b.c", S::other), "We could not open that site.");
  EXPECT_EQ(call("file:///etc/passwd", std::nullopt), "We could not open that site.");
  // The source also picks the wording: a refused scheme from grandfinal names that site, while
  // other or no source gets the general sentence.
  EXPECT_EQ(call("javascript:alert(1)", S::grandfinal), "We could not open the Grand Final site.");
  // Here the source decides and not the address: an https link that would otherwise open is
  // refused because it comes from a provider shown inside the application.
  EXPECT_EQ(call("https://example.org/", S::codecombat),
            "CodeCombat opens inside the application, not in your browser.");
  EXPECT_EQ(call("https://example.org/", S::codementum),
            "Codementum opens inside the application, not in your browser.");
  // The refused calls must not reach the opener at all, so only the two accepted addresses are in
  // the list, in call order.
  EXPECT_EQ(opened, (std::vector<std::string>{"http://example.org/a", "https://gf.example/"}));
  rt.stop();
}

}  // namespace
