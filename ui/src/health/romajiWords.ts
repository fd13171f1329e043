/**
 * Romaji words and names that Japanese users often build passwords from, as they are typed
 * (long vowels written out: "arigatou", "ohayou"), where the Japanese dictionaries that come with
 * the estimator spell them the short way or lack them. Our own list, kept small: words that a
 * guesser tries early, most common first.
 */
export const ROMAJI_WORDS: readonly string[] = `
arigatou arigatougozaimasu ohayou ohayougozaimasu konnichiha konbanha konbanwa oyasumi oyasuminasai
sayounara sayonara yoroshiku otsukare otsukaresama daijoubu daisuki aishiteru suki kawaii sugoi
tanoshii ureshii kirei yasashii genki ganbare ganbatte ganbaru shiawase yume kibou egao nakama
tomodachi kazoku okaasan otousan oniichan oneechan imouto otouto ojiichan obaachan akachan
neko inu usagi kuma tori sakana kitsune tanuki panda pandachan nekochan wanko nyanko piyo
sakura hana tsuki hoshi sora umi yama kawa kaze ame yuki niji taiyou kumo mori hikari kage
haru natsu aki fuyu asa hiru yoru kyou ashita kinou mainichi nichiyoubi getsuyoubi
aka ao kiiro midori shiro kuro murasaki momo momoiro orenji pinku
ringo ichigo mikan budou remon banana meron suika sushi ramen raamen udon soba onigiri tempura
tenpura sukiyaki takoyaki okonomiyaki yakisoba yakiniku karaage gyouza curry karee matcha ocha
nihon nippon toukyou tokyo oosaka osaka kyouto kyoto hokkaidou okinawa fukuoka nagoya yokohama
kobe sapporo sendai hiroshima nagasaki kamakura nara fujisan fuji shinjuku shibuya akihabara
ikebukuro harajuku ginza
doraemon nobita shizuka pikachu pokemon poke mon anpanman baikinman totoro jiji kiki ponyo
chihiro haku naruto sasuke kakashi luffy rufi zoro goku gokuu bejita kitty hellokitty kitichan
sanrio mymelody kuromi cinnamoroll rilakkuma kumamon funassyi gundam evangelion eva shinji
rei asuka conan detective sailormoon usagichan sazaesan chibimaruko maruko shinchan crayon
totoro ghibli mario zelda doragon dragonquest dorakue final fantasy kirby kaabii
tanaka suzuki satou sato takahashi watanabe itou ito yamamoto nakamura kobayashi katou kato
yoshida yamada sasaki yamaguchi matsumoto inoue kimura hayashi shimizu yamazaki mori abe
ikeda hashimoto yamashita ishikawa nakajima maeda fujita ogawa gotou goto okada hasegawa murakami
kondou kondo ishii saitou saito sakamoto endou endo aoki fujii nishimura fukuda oota ota miura
taro tarou jiro jirou saburo hiroshi takashi takeshi makoto kenji kenta shouta shota daiki
yuuki yuki hiroki naoki kazuki ryouta ryota yuuto yuto haruto sota souta ren riku hinata
minato kaito takumi daisuke yusuke yuusuke kouji koji tsuyoshi masaki masashi akira kazuya
hanako yoko youko keiko akiko tomoko yumiko kyouko kyoko naoko sachiko megumi ayumi mayumi
yui aoi mei rin hina sakurako yuna miyu misaki haruka nanami asuka ayaka sayaka mai miki
erika emi emiko yuka yukari kaori kaoru nana momoko ai aiko airi riko rika mao mio saki
yamato samurai ninja shogun shougun bushido katana sensei senpai kouhai ohisama
banzai kanpai kampai omedetou omedeto tanjoubi otanjoubi happy birthday
himitsu anshou pasuwado pasuwaado pasuwoodo ansho bango bangou kagi
`
  .split(/\s+/)
  .filter((word) => word !== '');
