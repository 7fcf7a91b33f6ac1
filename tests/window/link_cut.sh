# The link to the fake services cut and restored inside this test's own network namespace
# (tests/private-net.sh): a routing rule refuses every packet to the fake's port, so new
# connections fail at once and open ones cannot send. The rules go with the namespace when the
# test ends, however it ends. Sourced once the services are known ($port); skips where the
# namespace is not the test's own.
# Cutting the link changes this namespace's routing rules: never those of the machine.
[ "$(ip -o link show | awk -F': ' '{print $2}' | tr '\n' ' ')" = "lo " ] \
  || skip "the link is cut only inside a network namespace of this test's own (tests/private-net.sh)"

# The rule for the fake's port comes before the local table, which otherwise answers first.
cut_rule=(pref 10 to 127.0.0.1/32 ipproto tcp dport "$port" prohibit)
ip rule add pref 100 lookup local && ip rule del pref 0 \
  || skip "this namespace does not let the test change its routing rules"
cut_link() { ip rule add "${cut_rule[@]}"; }
restore_link() { ip rule del "${cut_rule[@]}"; }
