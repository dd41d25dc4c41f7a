#!/usr/bin/env bash
# Draws the avatar's poses (256x256 WebP, transparent) with ImageMagick:
# a round blue cat-like figure whose eyes, mouth, ears and props change
# with the pose. Run from web/: bash scripts/make-poses.sh
set -euo pipefail
out=public/brand/poses
mkdir -p "$out"

body='fill #2855f5 circle 128,150 128,62'
belly='fill #9cb0fe ellipse 128,190 52,34 0,360'
ears_down='fill #2855f5 polygon 62,100 70,40 112,78 fill #2855f5 polygon 194,100 186,40 144,78 fill #f9a8d4 polygon 74,88 78,56 100,78 fill #f9a8d4 polygon 182,88 178,56 156,78'
ears_up='fill #2855f5 polygon 66,96 74,22 114,74 fill #2855f5 polygon 190,96 182,22 142,74 fill #f9a8d4 polygon 78,84 80,42 102,74 fill #f9a8d4 polygon 178,84 176,42 154,74'
cheeks='fill #f9a8d480 circle 84,158 84,168 fill #f9a8d480 circle 172,158 172,168'
eyes_open='fill #141d4d ellipse 100,132 12,15 0,360 fill #141d4d ellipse 156,132 12,15 0,360 fill white circle 104,126 104,121 fill white circle 160,126 160,121'
eyes_closed='stroke #141d4d stroke-width 5 fill none arc 88,124 112,140 20,160 arc 144,124 168,140 20,160 stroke none'
eyes_look_up='fill #141d4d ellipse 104,124 11,13 0,360 fill #141d4d ellipse 160,124 11,13 0,360 fill white circle 108,119 108,115 fill white circle 164,119 164,115'
eyes_happy='stroke #141d4d stroke-width 5 fill none arc 88,128 112,146 200,340 arc 144,128 168,146 200,340 stroke none'
eyes_sad='fill #141d4d ellipse 100,136 10,12 0,360 fill #141d4d ellipse 156,136 10,12 0,360 stroke #141d4d stroke-width 4 line 86,116 110,122 line 170,116 146,122 stroke none'
smile='stroke #141d4d stroke-width 5 fill none arc 112,150 144,172 20,160 stroke none'
mouth_open='fill #141d4d ellipse 128,166 12,10 0,360 fill #f472b6 ellipse 128,171 7,4 0,360'
mouth_small='fill #141d4d ellipse 128,164 5,4 0,360'
frown='stroke #141d4d stroke-width 5 fill none arc 112,162 144,180 200,340 stroke none'
paw_wave='fill #2855f5 ellipse 214,112 18,22 0,360 fill #9cb0fe ellipse 214,112 9,11 0,360'
bubble='fill #ffffff circle 206,54 206,30 fill #a855f7 circle 194,54 194,50 fill #a855f7 circle 206,54 206,50 fill #a855f7 circle 218,54 218,50'
check='fill #15803d circle 206,58 206,28 stroke white stroke-width 7 fill none polyline 192,58 202,68 222,46 stroke none'
alert='fill #b45309 circle 206,58 206,28 fill white rectangle 202,40 210,64 fill white circle 206,72 206,68'
gear='fill #4b5563 circle 206,60 206,34 fill #f6f7f9 circle 206,60 206,48'
zzz='stroke #4b5563 stroke-width 5 fill none polyline 184,40 204,40 184,64 204,64 polyline 212,22 226,22 212,38 226,38 stroke none'
mic='fill #059669 roundrectangle 196,34 216,72 10,10 stroke #059669 stroke-width 4 fill none arc 186,48 226,82 0,180 stroke none'

draw() {
  local name=$1 shift_y=$2; shift 2
  convert -size 256x256 xc:none -draw "translate 0,$shift_y $*" -quality 90 "$out/$name.webp"
}

draw sitting 0 "$ears_down $body $belly $cheeks $eyes_open $smile"
draw sitting-blink 0 "$ears_down $body $belly $cheeks $eyes_closed $smile"
draw avatar-head 0 "$ears_up $body $belly $cheeks $eyes_happy $mouth_open"
draw avatar-tilt 0 "rotate -8 $ears_up $body $belly $cheeks $eyes_open $mouth_open"
draw avatar-wave 0 "$ears_up $body $belly $cheeks $eyes_happy $mouth_open $paw_wave"
draw listening 0 "$ears_up $body $belly $cheeks $eyes_open $mouth_small $mic"
draw listening-blink 0 "$ears_up $body $belly $cheeks $eyes_closed $mouth_small $mic"
draw thinking 0 "$ears_down $body $belly $cheeks $eyes_look_up $mouth_small $bubble"
draw thinking-blink 0 "$ears_down $body $belly $cheeks $eyes_closed $mouth_small $bubble"
draw speaking 0 "$ears_up $body $belly $cheeks $eyes_open $mouth_open"
draw speaking-closed 0 "$ears_up $body $belly $cheeks $eyes_open $mouth_small"
draw working 0 "$ears_down $body $belly $cheeks $eyes_look_up $smile $gear"
draw approval 0 "$ears_up $body $belly $cheeks $eyes_open $mouth_small $alert"
draw success 0 "$ears_up $body $belly $cheeks $eyes_happy $mouth_open $check"
draw oops 0 "$ears_down $body $belly $cheeks $eyes_sad $frown"
draw sleeping 10 "$ears_down $body $belly $cheeks $eyes_closed $mouth_small $zzz"
draw peek 40 "$ears_up $body $cheeks $eyes_open"
