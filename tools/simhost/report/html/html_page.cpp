/*
 * Builds a whole HTML page as one string, with its style sheet and script written inline.
 * html_page escapes the title and passes it to filled with the body, style and script; filled
 * copies the template once, swapping each {{name}} for its value, and nothing is kept between
 * calls. In the browser the script works on markup that the body brings: it reads the time range
 * of a section.run from data-t0 and data-t1, in milliseconds, and zooms by changing the viewBox of
 * the svg.area in each svg.plot. Those class and attribute names must therefore stay the same in
 * the body's markup and here.
 */
#include "tools/simhost/report/html/html_page.hpp"

#include "tools/simhost/report/html/html_text.hpp"

#include <algorithm>
#include <cstdint>

namespace simhost {

namespace {

// The light scheme, the dark one from the reader's preference, and the light one again on paper.
// The series' colours are told apart by readers of every common colour vision, and by their
// dashes where there is no colour at all.
constexpr std::string_view style = R"(
:root{color-scheme:light dark;--bg:#fff;--fg:#1b1b1b;--muted:#5c5c5c;--grid:#dedede;--box:#f4f4f4;
--c0:#0072b2;--c1:#d55e00;--c2:#009e73;--c3:#cc79a7;--c4:#e69f00;--c5:#56b4e9;--c6:#000;
--bad:#c2410c;--good:#047857;--warn:#9a5b00;--pick:rgba(0,114,178,.15)}
@media (prefers-color-scheme:dark){:root{--bg:#121212;--fg:#e8e8e8;--muted:#a8a8a8;--grid:#343434;
--box:#1d1d1d;--c0:#56b4e9;--c1:#f28e2b;--c2:#2ec4a0;--c3:#e3a3cc;--c4:#f0e442;--c5:#9ecae9;
--c6:#fff;--bad:#ff8a5c;--good:#4ade80;--warn:#f0c05a;--pick:rgba(86,180,233,.2)}}
@media print{:root{--bg:#fff;--fg:#000;--muted:#444;--grid:#ccc;--box:#fff;--c0:#0072b2;
--c1:#d55e00;--c2:#009e73;--c3:#cc79a7;--c4:#e69f00;--c5:#56b4e9;--c6:#000;--bad:#c2410c;
--good:#047857}button,.readout{display:none}figure{break-inside:avoid}}
body{font:14px/1.45 system-ui,sans-serif;background:var(--bg);color:var(--fg);margin:1em auto;
max-width:1020px;padding:0 12px}
h1{font-size:1.35em;margin:.3em 0}h2{font-size:1.15em;margin:1.4em 0 .3em}h3{font-size:1em}
code,.mono{font-family:ui-monospace,monospace;font-size:.92em;word-break:break-all}
.muted{color:var(--muted)}.bad{color:var(--bad)}.good{color:var(--good)}.warn{color:var(--warn)}
.finding{border-left:4px solid var(--bad);background:var(--box);padding:.4em .8em;margin:.6em 0}
figure{margin:.2em 0}figcaption{font-size:12px;color:var(--muted);margin:0 0 0 64px}
figcaption span{margin-right:1.2em;white-space:nowrap}
svg.plot{width:100%;height:auto;display:block;overflow:visible}
svg text{fill:var(--fg);font-size:11px}svg .axis text{fill:var(--muted)}
svg .grid line,svg .xaxis line{stroke:var(--grid);stroke-width:1;vector-effect:non-scaling-stroke}
svg .frame{fill:none;stroke:var(--grid)}
svg path.l{fill:none;stroke-width:1.6;vector-effect:non-scaling-stroke;stroke-linejoin:round}
svg rect.dense{stroke:none;opacity:.8}
svg .k0{stroke:var(--c0);fill:var(--c0)}svg .k1{stroke:var(--c1);fill:var(--c1)}
svg .k2{stroke:var(--c2);fill:var(--c2)}svg .k3{stroke:var(--c3);fill:var(--c3)}
svg .k4{stroke:var(--c4);fill:var(--c4)}svg .k5{stroke:var(--c5);fill:var(--c5)}
svg .k6{stroke:var(--c6);fill:var(--c6)}svg path.l.k0,svg path.l.k1,svg path.l.k2,svg path.l.k3,
svg path.l.k4,svg path.l.k5,svg path.l.k6{fill:none}
svg .d1{stroke-dasharray:6 3}svg .d2{stroke-dasharray:2 2}svg .d3{stroke-dasharray:8 3 2 3}
svg .m{stroke-width:2;vector-effect:non-scaling-stroke}svg .m.finding{stroke:var(--bad);stroke-width:3}
svg .m.held{stroke:var(--good)}svg .guide{stroke:var(--bad);stroke-width:1;stroke-dasharray:3 3;
vector-effect:non-scaling-stroke}svg text.flag{fill:var(--bad);font-weight:600}
svg .cursor{stroke:var(--fg);stroke-width:1;vector-effect:non-scaling-stroke;opacity:.5}
svg .pick{fill:var(--pick)}
table{border-collapse:collapse;width:100%;margin:.5em 0}
th,td{text-align:left;vertical-align:top;padding:.25em .5em;border-bottom:1px solid var(--grid)}
th{font-weight:600}td.num,th.num{text-align:right;white-space:nowrap}
.name code{word-break:normal;white-space:nowrap}
.readout{font:12px ui-monospace,monospace;min-height:1.4em;color:var(--muted);margin-left:64px}
button{font:inherit;font-size:12px;margin:0 0 .3em 64px}
)";

// Zoom (drag across a chart; double-click or the button to see it whole) and a read-out of the
// values under the pointer, for every chart of one run at once. Nothing on the page needs it.
constexpr std::string_view script = R"(
(function(){'use strict';
var NS='http://www.w3.org/2000/svg';
function nice(span,n){var raw=span/n,p=Math.pow(10,Math.floor(Math.log10(raw))),m=raw/p;
return (m<1.5?1:m<3.5?2:m<7.5?5:10)*p;}
function secs(ms,step){var d=step>=1000?0:step>=100?1:step>=10?2:3;return (ms/1000).toFixed(d);}
function points(path){if(path._pts)return path._pts;var out=[];
path.getAttribute('d').split('M').forEach(function(seg){var v=seg.trim().split(/[ ,]+/).map(Number);
for(var i=0;i+1<v.length;i+=2)out.push([v[i],v[i+1]]);});return path._pts=out;}
document.querySelectorAll('section.run').forEach(function(run){
var t0=+run.dataset.t0,t1=+run.dataset.t1,v0=t0,v1=t1;if(!(t1>t0))return;
var plots=[].slice.call(run.querySelectorAll('svg.plot'));var readout=run.querySelector('.readout');
function geo(p){var a=p.querySelector('svg.area');return{a:a,x:+a.getAttribute('x'),
y:+a.getAttribute('y'),w:+a.getAttribute('width'),h:+a.getAttribute('height')};}
function ticks(p,g){var axis=p.querySelector('g.xaxis');if(!axis)return;
while(axis.firstChild)axis.removeChild(axis.firstChild);var step=nice(v1-v0,8);
var label=axis.dataset.label;for(var t=Math.ceil(v0/step)*step;t<=v1;t+=step){
var x=g.x+(t-v0)/(v1-v0)*g.w,l=document.createElementNS(NS,'line');
l.setAttribute('x1',x);l.setAttribute('x2',x);l.setAttribute('y1',g.y);l.setAttribute('y2',g.y+g.h);
axis.appendChild(l);if(label){var s=document.createElementNS(NS,'text');s.setAttribute('x',x);
s.setAttribute('y',label);s.setAttribute('text-anchor','middle');s.textContent=secs(t,step);
axis.appendChild(s);}}}
function draw(){plots.forEach(function(p){var g=geo(p),k=g.w/(t1-t0);
g.a.setAttribute('viewBox',((v0-t0)*k)+' 0 '+((v1-v0)*k)+' '+g.h);
p.querySelectorAll('[data-t]').forEach(function(e){var t=+e.dataset.t;
e.setAttribute('x',g.x+(t-v0)/(v1-v0)*g.w);e.style.display=(t<v0||t>v1)?'none':'';});
ticks(p,g);});}
function timeAt(p,ev){var g=geo(p),pt=p.createSVGPoint();pt.x=ev.clientX;pt.y=ev.clientY;
var m=p.getScreenCTM();if(!m)return null;var q=pt.matrixTransform(m.inverse());
var f=(q.x-g.x)/g.w;return f<0||f>1?null:{t:v0+f*(v1-v0),x:q.x};}
function value(path,t){var area=path.ownerSVGElement,w=+area.getAttribute('width'),
h=+area.getAttribute('height'),lo=+area.dataset.lo,hi=+area.dataset.hi;
var px=(t-t0)*w/(t1-t0),pts=points(path),best=null;
for(var i=0;i<pts.length&&pts[i][0]<=px+1e-9;i++)best=pts[i];if(!best)return null;
var v=lo+(h-best[1])/h*(hi-lo);return path.dataset.step?String(Math.round(v)):
'\u2248'+(Math.abs(v)>=100?v.toFixed(0):v.toPrecision(3));}
function show(t){plots.forEach(function(p){var g=geo(p),c=p.querySelector('line.cursor');
if(!c){c=document.createElementNS(NS,'line');c.setAttribute('class','cursor');p.appendChild(c);}
var x=g.x+(t-v0)/(v1-v0)*g.w;c.setAttribute('x1',x);c.setAttribute('x2',x);
c.setAttribute('y1',g.y);c.setAttribute('y2',g.y+g.h);});if(!readout)return;
var parts=['t '+(t/1000).toFixed(3)+' s'];run.querySelectorAll('path[data-name]').forEach(function(path){
var v=value(path,t);if(v!==null)parts.push(path.dataset.name+' '+v+(path.dataset.unit?' '+path.dataset.unit:''));});
readout.textContent=parts.join('  \u00b7  ');}
var button=document.createElement('button');button.type='button';button.textContent='See the whole drive';
button.onclick=function(){v0=t0;v1=t1;draw();};var first=run.querySelector('figure');
if(first)first.parentNode.insertBefore(button,first);
plots.forEach(function(p){var start=null,pick=null;
p.addEventListener('mousedown',function(ev){var at=timeAt(p,ev);if(!at)return;ev.preventDefault();
start=at;pick=document.createElementNS(NS,'rect');pick.setAttribute('class','pick');
var g=geo(p);pick.setAttribute('y',g.y);pick.setAttribute('height',g.h);pick.setAttribute('x',at.x);
pick.setAttribute('width',0);p.appendChild(pick);});
p.addEventListener('mousemove',function(ev){var at=timeAt(p,ev);if(!at)return;show(at.t);
if(start&&pick){pick.setAttribute('x',Math.min(start.x,at.x));pick.setAttribute('width',Math.abs(at.x-start.x));}});
window.addEventListener('mouseup',function(ev){if(!start)return;var at=timeAt(p,ev);
if(pick)p.removeChild(pick);pick=null;
if(at&&Math.abs(at.x-start.x)>4){var a=Math.min(start.t,at.t),b=Math.max(start.t,at.t);
if(b-a>=1){v0=a;v1=b;draw();}}start=null;});
p.addEventListener('dblclick',function(){v0=t0;v1=t1;draw();});});
});})();
)";

// The script stands after the body because it looks for its sections as soon as it runs, without
// waiting for a load event; placed in the head it would find none. The names in double braces must
// match those html_page passes, or they show up on the page as written. As with the other raw
// literals here, the text ends at the first closing parenthesis followed by a double quote, so it
// cannot hold that pair.
constexpr std::string_view page_template = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="light dark">
<title>{{title}}</title>
<style>{{style}}</style>
</head>
<body>
{{body}}
<script>{{script}}</script>
</body>
</html>
)";

} // namespace

// Goes through the text once, from left to right, and never searches the values it puts in: a body
// that happens to contain {{script}} keeps those characters. With x given as 1, "a {{x}} b"
// becomes "a 1 b". The result owns its characters, so the views passed in need to last only for
// the call.
std::string filled(std::string_view text,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
    std::string out;
    // Where the text not yet copied begins; all before it is already in the result in its final
    // form.
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find("{{", at);
        // Leaving the loop here does not move the position, so the rest is still copied after it.
        if (open == std::string_view::npos) break;
        // The search starts past the opening braces, so a stray }} earlier in the text is plain
        // text. The first }} found ends the name.
        const std::size_t close = text.find("}}", open + 2);
        // An opening that is never closed is no placeholder: "a {{x" comes back unchanged, braces
        // included.
        if (close == std::string_view::npos) break;
        out.append(text.substr(at, open - at));
        // In "a {{x}} b" the opening is at 2 and the closing at 5, so the name is 5 - 2 - 2 = 1
        // character from position 4. Spaces are not trimmed: {{ title }} does not match title.
        const std::string_view name = text.substr(open + 2, close - open - 2);
        // The comparison is exact, and the first entry wins if a name is given twice.
        const auto* found = std::find_if(values.begin(), values.end(),
                                         [&](const auto& v) { return v.first == name; });
        if (found != values.end()) {
            out.append(found->second);
        } else {
            // A name without a value is kept with its braces, so that the omission can be seen in
            // the output instead of leaving a gap.
            out.append(text.substr(open, close + 2 - open));
        }
        // Known or unknown, the placeholder is passed over whole, so each round moves forward by
        // at least the four braces and the loop ends.
        at = close + 2;
    }
    // This is the whole text when it has no placeholder, and nothing when it ends with one: substr
    // accepts a position equal to the size and throws only beyond it.
    out.append(text.substr(std::min(at, text.size())));
    return out;
}

// The title is plain text and is escaped here; the body goes in as markup, unchanged, so its
// caller must already have escaped any text within it.
std::string html_page(std::string_view title, std::string_view body) {
    const std::string escaped = html_text(title);
    // Style and script go in unescaped because browsers do not decode character references inside
    // those elements: an escaped < or && would break the script. The list holds only views, and
    // the escaped title is a local that outlasts the copying.
    return filled(page_template,
                  {{"title", escaped}, {"style", style}, {"body", body}, {"script", script}});
}

} // namespace simhost
