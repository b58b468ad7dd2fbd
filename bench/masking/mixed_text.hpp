// The benchmarks' text: mixed Turkish and multi-country prose dense with
// personal data (court headers, names, identifiers of many countries),
// always the same for a given length.
#pragma once
#include <random>
#include <string>
#include <vector>

namespace wendral::masking {

// Builds text by appending the same five-line block until a byte count is reached, filling its
// gaps with names and digits drawn from one random generator. The generator starts from a fixed
// seed in mixed_text and goes by reference to random_digits, so each draw moves the state that
// later draws use, and adding or dropping one changes the text after it. Digits are kept as
// characters, which preserves leading zeros.
inline std::string random_digits(std::mt19937& rng, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('0' + rng() % 10);
  return s;
}

// A mixed Turkish and multi-country text of at least `bytes` bytes.
inline std::string mixed_text(std::size_t bytes) {
  std::mt19937 rng(7);
  const std::vector<std::string> names = {"Ahmet Yılmaz", "Ayşe Kaya", "Mehmet Demir", "Zeynep Çelik", "Burak Öztürk"};
  std::string out;
  // The size is checked only between whole blocks, so the text always ends at a line end and can
  // run past `bytes` by part of a block; zero bytes gives an empty string.
  while (out.size() < bytes) {
    const std::string& name = names[rng() % names.size()];
    out += "İstanbul 5. Asliye Hukuk Mahkemesi, Esas No: 20" + random_digits(rng, 2) + "/" + random_digits(rng, 4) +
           " Karar No: 20" + random_digits(rng, 2) + "/" + random_digits(rng, 3) + "\n";
    out += "Davacı: " + name + " (T.C. kimlik no " + random_digits(rng, 11) + "), Atatürk Caddesi No: " + random_digits(rng, 2) +
           " Daire 3 Kadıköy/İstanbul adresinde oturmaktadır. Telefon: 0532 " + random_digits(rng, 3) + " " + random_digits(rng, 2) +
           " " + random_digits(rng, 2) + ", e-posta ayse.kaya" + random_digits(rng, 2) + "@ornek.com.tr.\n";
    // After TR come 2 + 5 * 4 + 2 = 24 digits, drawn without working out check digits. The birth
    // day is 1 + 0..8, so it runs from 01 to 09 and is never 00.
    out += "Vekili Av. " + names[rng() % names.size()] + ", IBAN TR" + random_digits(rng, 2) + " " + random_digits(rng, 4) + " " +
           random_digits(rng, 4) + " " + random_digits(rng, 4) + " " + random_digits(rng, 4) + " " + random_digits(rng, 4) + " " + random_digits(rng, 2) +
           ", vergi no " + random_digits(rng, 10) + ". Davalı Yılmaz İnşaat Ltd. Şti. adına 34 ABC " + random_digits(rng, 3) +
           " plakalı araç ile gelmiştir. Doğum tarihi: 0" + std::to_string(1 + rng() % 9) + ".03.19" + random_digits(rng, 2) +
           ". Kart " + random_digits(rng, 4) + " " + random_digits(rng, 4) + " " + random_digits(rng, 4) + " " + random_digits(rng, 4) + ".\n";
    out += "The claimant's SSN is " + random_digits(rng, 3) + "-" + random_digits(rng, 2) + "-" + random_digits(rng, 4) + ", NHS number " +
           random_digits(rng, 3) + " " + random_digits(rng, 3) + " " + random_digits(rng, 4) + ", passport AB" + random_digits(rng, 7) +
           "; Steuer-ID " + random_digits(rng, 11) + ", PESEL " + random_digits(rng, 11) + ", RRN " + random_digits(rng, 6) + "-" +
           random_digits(rng, 7) + ", Aadhaar " + random_digits(rng, 4) + " " + random_digits(rng, 4) + " " + random_digits(rng, 4) +
           ", personnummer 19" + random_digits(rng, 6) + "-" + random_digits(rng, 4) + ", DNI " + random_digits(rng, 8) + "Z.\n";
    out += "Bu karar, tarafların yokluğunda oy birliğiyle verildi; itiraz süresi tebliğden itibaren iki haftadır. "
           "The parties agreed that the payment of the outstanding amount will be made within thirty days.\n";
  }
  return out;
}

}  // namespace wendral::masking
