// The upload probe of a preparation against the local fake: the begin request, the PUT of
// zero bytes to the address it names, and the abort of the probe's upload.
#include <gtest/gtest.h>

#include "core/uuid.hpp"
#include "fakes/fake_services.hpp"
#include "net/keyring/vault_fixture.hpp"
#include "net/net.hpp"
#include "record/recorder/preparation.hpp"
#include "record/recorder/recorder_fixture.hpp"

namespace {

using namespace record;

// Begin and abort are both posted to this path; the action field in the body tells them apart.
constexpr std::string_view kProbe = "/api/file/recording/v1/probe/upload";

class ProbeUpload : public recorder_test::RecorderTest {
 protected:
  // The proxy exemptions are set before the clients are created, so that a proxy configured on the
  // machine does not catch requests to the local fake. All hosts point to that fake, and both
  // clients are given its certificate authority, since its addresses are https.
  ProbeUpload() {
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    net::NetOptions o;
    const std::string h = fake.host();
    o.hosts = net::HostSettings{h, h, {h, h, h, h, h}};
    o.api = net::ApiClientOptions{fake.ca_pem()};
    o.credential_store = std::make_shared<vaulttest::FakeStore>();
    net_ = *net::Net::create(dir_ / "net", std::move(o));
    auto sign_in = [this]() -> boost::asio::awaitable<int> {
      auto guard = co_await net_->session_lock.write();
      // The token stored here is the one the begin request must carry as its bearer.
      net_->session.tenants["caskene"] = net::TenantSession{"caskene", "tok", "", "u-1", 1};
      co_return 0;
    };
    run(sign_in());
    auto transport = net::http::Transport::create({.extra_ca_pem = fake.ca_pem()});
    client_.emplace(*net::http::Client::create(*transport, {}));
  }
  ~ProbeUpload() override { net_->api().shutdown(); }

  // An empty result means the upload could not be measured.
  std::optional<double> probe() { return run(probe_upload(*net_, &*client_, "app-1", 1)); }
  std::string put_url() const { return "https://" + fake.host() + "/storage/probe"; }

  // Declared before the clients so that it is destroyed after them.
  fakes::FakeServices fake;
  std::shared_ptr<net::Net> net_;
  std::optional<net::http::Client> client_;
};

// A storage answer that counts as stored: status 200 with an ETag. Without the ETag the same
// answer leaves the upload unmeasured.
fakes::Reply stored() {
  auto r = fakes::Reply::text(200, "", "");
  r.headers = {{"ETag", "\"e1\""}};
  return r;
}

TEST_F(ProbeUpload, SendsTheAskedBytesMeasuresAndAborts) {
  fake.on("POST", std::string(kProbe),
          fakes::Reply::json(200, {{"url", put_url()}, {"bytes", 2048}, {"uploadId", "u-7"}}));
  fake.on("PUT", "/storage/probe", stored());
  auto kbps = probe();
  ASSERT_TRUE(kbps);
  // The rate depends on how long the PUT took, so no more than its sign can be checked.
  EXPECT_GT(*kbps, 0);
  auto put = fake.requests_to("/storage/probe");
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(put[0].body, std::string(2048, '\0'));
  auto posts = fake.requests_to(kProbe);
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(posts[0].body), nlohmann::json({{"applicationId", "app-1"}, {"action", "begin"}}));
  // The upload id from the begin answer comes back in the abort.
  EXPECT_EQ(nlohmann::json::parse(posts[1].body),
            nlohmann::json({{"applicationId", "app-1"}, {"action", "abort"}, {"uploadId", "u-7"}}));
  EXPECT_EQ(posts[0].header("Authorization"), "Bearer tok");
}

TEST_F(ProbeUpload, WithoutBytesTheDefaultSizeGoes) {
  // Null stands for a begin answer without the bytes field; -5 and 1.5 are sent but are no usable
  // size. All three fall back to the default.
  for (nlohmann::json bytes : {nlohmann::json(nullptr), nlohmann::json(-5), nlohmann::json(1.5)}) {
    // The counts below are per round, so earlier requests have to go first.
    fake.clear_requests();
    nlohmann::json begin = {{"url", put_url()}};
    if (!bytes.is_null()) begin["bytes"] = bytes;
    fake.on("POST", std::string(kProbe), fakes::Reply::json(200, begin));
    fake.on("PUT", "/storage/probe", stored());
    EXPECT_TRUE(probe());
    auto put = fake.requests_to("/storage/probe");
    ASSERT_EQ(put.size(), 1u);
    EXPECT_EQ(put[0].body.size(), kDefaultProbeBytes) << bytes.dump();
    EXPECT_EQ(fake.requests_to(kProbe).size(), 1u) << "no upload id, no abort";
  }
}

// The begin answer is replaced from step to step, and whether an abort follows depends on what it
// held: an upload id alone is not enough, an address with an id is.
TEST_F(ProbeUpload, FailuresLeaveTheUploadUnmeasured) {
  // No address: nothing is sent and no abort either, even with an upload id.
  fake.on("POST", std::string(kProbe), fakes::Reply::json(200, {{"uploadId", "u-1"}}));
  EXPECT_FALSE(probe());
  EXPECT_EQ(fake.requests_to(kProbe).size(), 1u);

  // A refused PUT is still followed by the abort.
  fake.clear_requests();
  fake.on("POST", std::string(kProbe), fakes::Reply::json(200, {{"url", put_url()}, {"uploadId", "u-2"}}));
  fake.on("PUT", "/storage/probe", fakes::Reply::text(403, "expired", "text/plain"));
  EXPECT_FALSE(probe());
  // Two requests: the begin and the abort.
  EXPECT_EQ(fake.requests_to(kProbe).size(), 2u);

  // Stored without an ETag.
  fake.on("PUT", "/storage/probe", fakes::Reply::text(200, "", ""));
  // The begin answer with u-2 still holds, so the missing ETag is what fails here.
  EXPECT_FALSE(probe());

  // The begin request refused.
  fake.on("POST", std::string(kProbe), fakes::Reply::json(500, {{"message", "down"}}));
  EXPECT_FALSE(probe());
}

}  // namespace
