// The provider window's own page: one sentence for why the window is here. Everything shown comes
// from the address; the page calls nothing and stores nothing.
(function () {
  "use strict";

  var query = new URLSearchParams(location.search);

  function value(key) {
    var v = query.get(key);
    v = v === null ? "" : v.trim();
    return v === "" ? null : v;
  }

  function text(id, t) {
    document.getElementById(id).textContent = t;
  }

  var event = query.get("event");
  if (event === "finished") {
    text("head", "Handed in");
    text("lead", "This window is closing. Corvantis is behind it with the rest of your exam.");
  } else if (event === "blocked") {
    text("head", "This did not open");
    text(
      "lead",
      "The site your olympiad sent you to has not answered. That is on their side, not on this computer, and trying again from here would send you to the same place.",
    );
    document.getElementById("detail").hidden = false;
    var code = value("code");
    var contact = value("contact");
    if (code !== null) {
      text("code", code);
      document.getElementById("coderow").hidden = false;
    }
    if (contact !== null) {
      text("contact", contact);
      document.getElementById("contactrow").hidden = false;
    }
  } else {
    text("head", "Nothing to show here");
    text("lead", "Close this window to go back to Corvantis.");
  }
})();
