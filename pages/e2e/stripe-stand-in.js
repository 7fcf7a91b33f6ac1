// A local stand-in for Stripe's browser library (version 3), served in place of Stripe's script
// by the browser tests. It records what the page hands it and answers as the test scripted in
// window.__stripePlan: { ready: true | false, loadError: message|null, confirm: answer | "reject" }.
(function () {
  var plan = window.__stripePlan || { ready: true, confirm: { paymentIntent: { status: "succeeded" } } };
  var seen = (window.__stripeSeen = { keys: [], elements: [], created: [], confirms: [] });
  window.Stripe = function (publishableKey) {
    seen.keys.push(publishableKey);
    return {
      elements: function (options) {
        seen.elements.push(options);
        var elements = {
          create: function (type, options) {
            seen.created.push({ type: type, options: options });
            var handlers = {};
            return {
              on: function (event, fn) {
                handlers[event] = fn;
              },
              mount: function (selector) {
                var box = document.querySelector(selector);
                var field = document.createElement("div");
                field.className = "stand-in-card";
                field.textContent = "Card number";
                box.appendChild(field);
                setTimeout(function () {
                  if (plan.loadError !== undefined && plan.loadError !== null) {
                    if (handlers.loaderror) handlers.loaderror({ error: plan.loadError === "" ? {} : { message: plan.loadError } });
                  } else if (plan.ready !== false) {
                    if (handlers.ready) handlers.ready({});
                  }
                }, 10);
              },
            };
          },
        };
        return elements;
      },
      confirmPayment: function (options) {
        seen.confirms.push({ redirect: options.redirect, hasElements: !!options.elements, returnUrl: options.confirmParams });
        if (plan.confirm === "reject") return Promise.reject(new Error("network went away"));
        return new Promise(function (done) {
          setTimeout(function () {
            done(plan.confirm);
          }, 10);
        });
      },
    };
  };
})();
