// The outside-endpoint option's presigned addresses: SigV4 as AWS documents it, and the
// path-style shape the fake services hand out. No outside endpoint is called here.
#include "fakes/s3_endpoint.hpp"

#include <gtest/gtest.h>

namespace {

TEST(SigV4, MatchesAwsDocumentedPresignedGet) {
  fakes::SigV4Query q;
  q.method = "GET";
  q.host = "examplebucket.s3.amazonaws.com";
  q.path = "/test.txt";
  q.timestamp = "20130524T000000Z";
  q.expires = 86400;
  q.region = "us-east-1";
  q.access_key = "AKIAIOSFODNN7EXAMPLE";
  q.secret_key = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
  EXPECT_EQ(fakes::sigv4_presign_query(q),
            "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2F"
            "aws4_request&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&X-Amz-SignedHeaders=host&X-Amz-Signature="
            "aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404");
}

TEST(SigV4, EndpointAddressesArePathStyleAndSignWhatTheyCarry) {
  fakes::S3Endpoint s3({.endpoint = "https://s3.example.test:9000/",
                        .bucket = "media",
                        .region = "eu-west-1",
                        .access_key = "AKIDEXAMPLE",
                        .secret_key = "secret",
                        .now = [] { return std::time_t{1'700'000'000}; }});
  const std::string part = s3.presign_part("recordings/a b/x.mp4", "up/1", 3, std::chrono::seconds(900));
  const std::string prefix = "https://s3.example.test:9000/media/recordings/a%20b/x.mp4?";
  ASSERT_TRUE(part.starts_with(prefix)) << part;

  fakes::SigV4Query q;
  q.method = "PUT";
  q.host = "s3.example.test:9000";
  q.path = "/media/recordings/a%20b/x.mp4";
  q.query = {{"partNumber", "3"}, {"uploadId", "up/1"}};
  q.timestamp = "20231114T221320Z";
  q.expires = 900;
  q.region = "eu-west-1";
  q.access_key = "AKIDEXAMPLE";
  q.secret_key = "secret";
  EXPECT_EQ(part.substr(prefix.size()), fakes::sigv4_presign_query(q));
  for (const char* piece :
       {"partNumber=3", "uploadId=up%2F1", "X-Amz-Credential=AKIDEXAMPLE%2F20231114%2Feu-west-1%2Fs3",
        "X-Amz-Expires=900", "X-Amz-SignedHeaders=host&"})
    EXPECT_NE(part.find(piece), std::string::npos) << piece;

  const std::string bundle =
      s3.presign_put("frames/1.bundle", {{"Content-Type", "application/octet-stream"}, {"x-amz-meta-bundle-seq", "1"}},
                     std::chrono::hours(24 * 30));
  EXPECT_NE(bundle.find("X-Amz-SignedHeaders=content-type%3Bhost%3Bx-amz-meta-bundle-seq"), std::string::npos)
      << bundle;
  EXPECT_NE(bundle.find("X-Amz-Expires=604800"), std::string::npos) << "S3 takes at most a week";
  EXPECT_NE(s3.presign_get("frames/1.bundle", std::chrono::seconds(60)), bundle);
}

}  // namespace
