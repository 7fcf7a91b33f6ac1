// The Grand Final card payment. The page talks to Stripe and to nobody else: everything it needs
// is in its address, and the one thing it tells the program is the navigation of its own window
// to "checkout-gf.html?done=<txid>&status=<status>" once the card has been presented. The
// program, not this page, decides whether the student has paid.
(function () {
  "use strict";

  var STRIPE_SCRIPT = "https://js.stripe.com/v3";

  var $ = function (id) {
    return document.getElementById(id);
  };
  var lead = $("lead");
  var form = $("pay");
  var mountPoint = $("payment-element");
  var message = $("message");
  var submit = $("submit");
  var spinner = $("spinner");
  var buttonText = $("button-text");
  var fine = $("fine");

  // ---- the browser, switched off ----

  function swallow(e) {
    e.preventDefault();
    e.stopPropagation();
  }

  function inEditable(target) {
    if (!target || !target.closest) return false;
    return !!target.isContentEditable || !!target.closest("input, textarea, [contenteditable=''], [contenteditable='true']");
  }

  var commandLetters = ["r", "p", "f", "g", "u", "o", "s", "0", "+", "-", "=", "_"];

  function switchBrowserOff() {
    var capture = { capture: true };
    document.addEventListener("contextmenu", function (e) { e.preventDefault(); }, capture);
    document.addEventListener("dragstart", function (e) { e.preventDefault(); }, capture);
    document.addEventListener("keydown", function (e) {
      var cmd = e.ctrlKey || e.metaKey;
      var key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
      if (key === "F12" || key === "F5") return swallow(e);
      if (e.altKey && !cmd && (key === "ArrowLeft" || key === "ArrowRight")) return swallow(e);
      if (!cmd) return;
      if (e.shiftKey && (key === "i" || key === "j" || key === "c" || key === "r")) return swallow(e);
      if (commandLetters.indexOf(key) >= 0) return swallow(e);
      if (key === "a" && !e.shiftKey && !inEditable(e.target)) e.preventDefault();
    }, capture);
    document.addEventListener("wheel", function (e) {
      if (e.ctrlKey || e.metaKey) e.preventDefault();
    }, { capture: true, passive: false });
    var mouse = function (e) {
      if (e.button === 1 || e.button === 3 || e.button === 4) swallow(e);
    };
    document.addEventListener("mousedown", mouse, capture);
    document.addEventListener("mouseup", mouse, capture);
  }

  // ---- the sheet ----

  function say(text) {
    message.textContent = text;
    message.hidden = text === "";
  }

  function button(label, enabled, busy) {
    buttonText.textContent = label;
    submit.disabled = !enabled;
    spinner.hidden = !busy;
  }

  function handOverSheet(status) {
    if (status === "unknown") {
      button("Checking…", false, false);
      say("The result of the payment is not known yet. Do not pay again — the app is checking with the organisers. This window closes by itself.");
    } else {
      button("Paid — finishing…", false, false);
      say("");
    }
  }

  function amountLabel(raw, currency) {
    var amount = raw === null || raw.trim() === "" ? 0 : Number(raw);
    if (!isFinite(amount)) return "";
    try {
      return new Intl.NumberFormat(undefined, { style: "currency", currency: currency }).format(amount / 100);
    } catch (e) {
      return (amount / 100).toFixed(2) + " " + currency;
    }
  }

  // ---- start ----

  switchBrowserOff();

  var query = new URLSearchParams(location.search);
  var done = query.get("done");
  if (done !== null && done !== "") {
    mountPoint.hidden = true;
    lead.textContent = "This window closes itself once the organisers answer.";
    fine.hidden = true;
    handOverSheet(query.get("status") || "unknown");
    return;
  }

  new Image().src = "secure-context?value=" + (window.isSecureContext === true ? "true" : "false");

  var cs = query.get("cs") || "";
  var pk = query.get("pk") || "";
  var txid = query.get("txid") || "";
  if (cs === "" || pk === "" || txid === "") {
    say("This payment page was opened without a payment. Close it and start again from the Grand Final screen.");
    button("Nothing to pay", false, false);
    return;
  }
  var payLabel = "Pay " + amountLabel(query.get("amount"), query.get("currency") || "EUR");

  var stripe = null;
  var elements = null;
  var paying = false;

  function unavailable() {
    say("Stripe's payment form could not be loaded. Check the connection, close this window and try again from the Grand Final screen. Nothing has been charged.");
    button("Unavailable", false, false);
  }

  function handOver(status) {
    handOverSheet(status);
    location.assign("checkout-gf.html?done=" + encodeURIComponent(txid) + "&status=" + encodeURIComponent(status));
  }

  function mount() {
    var dark;
    try {
      dark = window.matchMedia("(prefers-color-scheme: dark)").matches;
    } catch (e) {
      dark = false;
    }
    try {
      stripe = window.Stripe(pk);
      elements = stripe.elements({ clientSecret: cs, appearance: { theme: dark ? "night" : "stripe" } });
      var element = elements.create("payment", { layout: "tabs" });
      element.on("ready", function () {
        button(payLabel, true, false);
      });
      element.on("loaderror", function (event) {
        var text = event && event.error && event.error.message ? event.error.message : "Stripe could not load the payment form.";
        say(text + " Nothing has been charged.");
        button("Unavailable", false, false);
      });
      element.mount("#payment-element");
    } catch (e) {
      unavailable();
    }
  }

  form.addEventListener("submit", function (e) {
    e.preventDefault();
    if (paying || submit.disabled || !stripe) return;
    paying = true;
    say("");
    button("Paying…", false, true);
    Promise.resolve()
      .then(function () {
        return stripe.confirmPayment({ elements: elements, redirect: "if_required" });
      })
      .then(
        function (result) {
          var error = result && result.error;
          if (error) {
            if (error.type === "card_error" || error.type === "validation_error") {
              paying = false;
              say(error.message || "The payment could not be completed.");
              button(payLabel, true, false);
              return;
            }
            handOver("unknown");
            return;
          }
          var intent = result && result.paymentIntent;
          handOver((intent && intent.status) || "unknown");
        },
        function () {
          handOver("unknown");
        },
      );
  });

  var script = document.createElement("script");
  script.src = STRIPE_SCRIPT;
  script.onload = function () {
    if (typeof window.Stripe === "function") mount();
    else unavailable();
  };
  script.onerror = unavailable;
  document.head.appendChild(script);
})();
