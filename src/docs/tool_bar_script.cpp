// The tool strip injected into every page of the provider window, in the program's own script
// world. The configuration arrives as one JSON string literal read with JSON.parse, so nothing
// of it is ever run as code. Only a press the student made counts for "I have finished": a
// page's script can click the button (the document is shared) but its events are not trusted.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "docs/provider_window.hpp"

namespace docs {

namespace {

// The script is built from three pieces: this head ends inside an open JSON.parse call, the
// configuration literal follows, and the body's first characters close the call. Neither constant
// is valid script alone, so an edit to the end of this one or the start of the next must keep the
// two matched. The check on window.__corvantisBar makes a second run in the same page return at
// once, which prevents a second bar, a second timer and doubled key handlers.
constexpr std::string_view kScriptHead =
    "(function(){\"use strict\";if(window.__corvantisBar)return;var cfg=JSON.parse(";

// The clock is worked out from performance.now() at each draw, so a late or throttled one-second
// timer delays the display without adding drift. With remainingMs 3725000 and 5 s elapsed, s is
// 3720 and the text is "1:02:00"; below zero it stays "0:00", and null gives no text. The first
// press on finish arms it for 6 seconds; a second one within that time clears the timer before
// leaving, otherwise disarm restores the label. In update, an absent field keeps its value, while
// a remainingMs of null empties the clock and a number restarts the count from now.
constexpr std::string_view kScriptBody = R"JS();
var remaining=cfg.remainingMs,start=performance.now(),recording=!!cfg.recording,collapsed=false,armed=null;
var bar=null,clock=null,mark=null,finish=null,sheet=null;
function el(tag,text){var e=document.createElement(tag);if(text!=null)e.textContent=text;return e;}
function pad(n){return n<10?"0"+n:""+n;}
function clockText(){if(remaining==null)return "";var s=Math.max(0,Math.round((remaining-(performance.now()-start))/1000));
var h=Math.floor(s/3600),m=Math.floor(s%3600/60),x=s%60;return h>0?h+":"+pad(m)+":"+pad(x):m+":"+pad(x);}
function draw(){if(clock)clock.textContent=clockText();if(mark)mark.style.display=recording?"":"none";}
function padTop(){document.documentElement.style.paddingTop=collapsed?"8px":"52px";}
function disarm(){if(armed){clearTimeout(armed);armed=null;}finish.textContent="I have finished";finish.className="";}
function build(){if(bar||!document.body)return;try{
var css=el("style");css.textContent=
"#__corvantis_bar__{position:fixed;top:0;left:0;right:0;height:52px;z-index:2147483647;display:flex;align-items:center;gap:14px;padding:0 14px;box-sizing:border-box;background:#101418;color:#f2f4f7;font:600 13px/1.2 system-ui,-apple-system,'Segoe UI',sans-serif;border-bottom:1px solid rgba(255,255,255,.14);user-select:none;-webkit-user-select:none}"+
"#__corvantis_bar__.collapsed{height:8px;padding:0}#__corvantis_bar__.collapsed>*{display:none!important}"+
"#__corvantis_bar__ button{font:inherit;color:inherit;border:0;border-radius:7px;padding:7px 12px;background:rgba(255,255,255,.12);cursor:pointer}"+
"#__corvantis_bar__ button.armed{background:#f2f4f7;color:#101418}"+
"#__corvantis_bar__ .rec{border-radius:99px;padding:4px 9px;background:rgba(255,255,255,.12);font-weight:650}"+
"#__corvantis_bar__ .dot{display:inline-block;width:8px;height:8px;border-radius:50%;background:#ff4d4f;margin-right:6px}"+
"#__corvantis_bar__ .clock{font-variant-numeric:tabular-nums;font-size:15px;font-weight:700}"+
"#__corvantis_bar__ .spacer{flex:1}"+
"#__corvantis_sheet__{position:fixed;top:52px;right:14px;max-width:360px;z-index:2147483647;background:#101418;color:#f2f4f7;border:1px solid rgba(255,255,255,.16);border-radius:12px;padding:14px;font:13px/1.55 system-ui,-apple-system,'Segoe UI',sans-serif}"+
"#__corvantis_sheet__ code{font-family:ui-monospace,monospace;user-select:text;-webkit-user-select:text}";
(document.head||document.documentElement).appendChild(css);
bar=el("div");bar.id="__corvantis_bar__";
bar.appendChild(el("span",cfg.provider));
clock=el("span");clock.className="clock";bar.appendChild(clock);
mark=el("span");mark.className="rec";var dot=el("span");dot.className="dot";mark.appendChild(dot);mark.appendChild(document.createTextNode("Recording"));bar.appendChild(mark);
var spacer=el("span");spacer.className="spacer";bar.appendChild(spacer);
var trouble=el("button","Trouble?");trouble.type="button";bar.appendChild(trouble);
var hide=el("button","Hide bar");hide.type="button";bar.appendChild(hide);
finish=el("button","I have finished");finish.type="button";bar.appendChild(finish);
sheet=el("div");sheet.id="__corvantis_sheet__";sheet.style.display="none";
sheet.appendChild(el("strong","This page is not what you expected?"));
sheet.appendChild(el("p","The exam opens on "+cfg.provider+"'s own site through a link your olympiad creates. "+
"If it shows an error, or asks you to sign in, do not sign in \u2014 tell your olympiad, and read them the code below."));
if(cfg.supportCode){var line=el("p","Support code: ");var code=el("code",cfg.supportCode);line.appendChild(code);sheet.appendChild(line);}
if(cfg.contact)sheet.appendChild(el("p",cfg.contact));
trouble.addEventListener("click",function(){sheet.style.display=sheet.style.display==="none"?"":"none";});
hide.addEventListener("click",function(){collapsed=!collapsed;bar.className=collapsed?"collapsed":"";if(collapsed)sheet.style.display="none";padTop();});
finish.addEventListener("click",function(e){if(!e.isTrusted)return;if(armed){clearTimeout(armed);armed=null;location.href=cfg.finishUrl;return;}
finish.textContent=cfg.duringExam?"Yes, hand in and go back":"Yes, I have finished";finish.className="armed";armed=setTimeout(disarm,6000);});
document.body.appendChild(bar);document.body.appendChild(sheet);padTop();draw();setInterval(draw,1000);
}catch(e){}}
function guard(e){var k=(e.key||"").toUpperCase(),mod=e.ctrlKey||e.metaKey;
if(k==="F12"||k==="F5"||(mod&&e.shiftKey&&(k==="I"||k==="J"||k==="C"))||(mod&&(k==="R"||k==="U"||k==="P"))){e.preventDefault();e.stopPropagation();}}
document.addEventListener("contextmenu",function(e){e.preventDefault();},true);
document.addEventListener("dragstart",function(e){e.preventDefault();},true);
document.addEventListener("keydown",guard,true);
window.__corvantisBar={update:function(next){if(!next)return;
if(Object.prototype.hasOwnProperty.call(next,"remainingMs")){remaining=next.remainingMs;start=performance.now();}
if(Object.prototype.hasOwnProperty.call(next,"recording"))recording=!!next.recording;draw();}};
if(document.body)build();else document.addEventListener("DOMContentLoaded",build);
})();)JS";

}  // namespace

// Takes the configuration as JSON text and encodes that text once more as a JSON string, since the
// script's JSON.parse expects a string and not an object. The text {"recording":true} becomes
// "{\"recording\":true}" with its outer quotes, and the page's parse turns it back into the
// object. The text itself is not validated here: malformed JSON would make the parse throw in the
// page before any bar is built.
std::string tool_bar_script(std::string_view configuration) {
  // With its default settings dump() throws on bytes that are not valid UTF-8, so the
  // configuration has to be valid UTF-8 by the time it arrives.
  std::string literal = nlohmann::json(std::string(configuration)).dump();
  std::string escaped;
  for (char c : literal) {
    if (c == '<')
      escaped += "\\u003c";
    else if (c == '>')
      escaped += "\\u003e";
    else
      escaped += c;
  }
  return std::string(kScriptHead) + escaped + std::string(kScriptBody);
}

}  // namespace docs
