#!/bin/sh
# image_seeds.sh DIR: seed corpora of the image fuzz targets, made by
# ImageMagick: DIR/image_bmp, DIR/image_gif, DIR/image_png, and
# DIR/image_decode holding all of them.
set -eu
out=$1
mkdir -p "$out/image_bmp" "$out/image_gif" "$out/image_png" "$out/image_decode"
src="-size 23x17 gradient:red-blue -fill yellow -draw 'circle 8,8 12,12'"
few="-size 23x17 xc:white -fill black -draw 'rectangle 3,3 10,12' -fill red -draw 'point 15,5'"
make() { # target name convert-arguments [output-prefix]
    eval "convert $3 '${4:-}$out/$1/$2'"
}
make image_bmp bmp1.bmp "$few -monochrome" BMP3:
make image_bmp bmp4.bmp "$few -colors 16 -type Palette" BMP3:
make image_bmp bmp8.bmp "$src -colors 200 -type Palette -compress None" BMP3:
make image_bmp bmp24.bmp "$src -type TrueColor" BMP3:
make image_bmp rle8.bmp "$src -colors 200 -type Palette -compress RLE" BMP3:
make image_bmp rle8-few.bmp "$few -colors 16 -type Palette -compress RLE" BMP3:
make image_bmp v5.bmp "$src"
make image_gif global.gif "$src -colors 64"
make image_gif interlaced.gif "$src -colors 64 -interlace GIF"
make image_gif transparent.gif "$few -transparent white"
make image_png rgb8.png "$src" PNG24:
make image_png rgba8.png "$src -alpha set -channel A -evaluate set 50%" PNG32:
make image_png rgb16.png "$src" PNG48:
make image_png rgba16.png "$src -alpha set" PNG64:
make image_png grey8.png "$src -colorspace gray -define png:color-type=0 -define png:bit-depth=8"
make image_png grey16.png "$src -colorspace gray -define png:color-type=0 -define png:bit-depth=16"
make image_png interlaced.png "$src -interlace PNG" PNG24:
make image_png palette.png "$few" PNG8:
make image_png palette-filtered.png "$src -colors 64 -define png:compression-filter=5" PNG8:
make image_png palette-alpha.png "$few -transparent white -define png:compression-filter=5" PNG8:
make image_png grey1.png "$few -colorspace gray -define png:color-type=0 -define png:bit-depth=1"
make image_png grey4-interlaced.png "$src -colorspace gray -posterize 16 -depth 4 -define png:color-type=0 -interlace PNG"
for t in image_bmp image_gif image_png; do cp "$out/$t"/* "$out/image_decode/"; done
