// zatra-phone-table OUTPUT: writes the phone input's dial data from
// libphonenumber as a C++ table (every supported region in order, its calling
// code and the main region of that code), so the app has the table without
// loading the library and the dozen libraries it pulls in at every start.

#include <phonenumbers/phonenumberutil.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: zatra-phone-table OUTPUT\n");
        return 2;
    }
    const std::string output = argv[1];
    const std::string partial = output + ".partial";
    const auto *util = i18n::phonenumbers::PhoneNumberUtil::GetInstance();
    std::set<std::string> regions;
    util->GetSupportedRegions(&regions);
    std::ofstream out(partial, std::ios::trunc);
    out << "// Made by zatra-phone-table from libphonenumber's data at build time.\n"
           "#include \"account/phone_table.h\"\n\n"
           "namespace zatra {\n\n"
           "const PhoneTableRow phoneTable[] = {\n";
    for (const std::string &region : regions) {
        const int callingCode = util->GetCountryCodeForRegion(region);
        std::string main;
        util->GetRegionCodeForCountryCode(callingCode, &main);
        out << "    {\"" << region << "\", " << callingCode << ", \"" << main << "\"},\n";
    }
    out << "};\n\nconst std::size_t phoneTableSize = sizeof phoneTable / sizeof phoneTable[0];\n\n} // namespace zatra\n";
    out.close();
    if (!out || regions.empty() || std::rename(partial.c_str(), output.c_str()) != 0) {
        std::fprintf(stderr, "zatra-phone-table: cannot write %s\n", output.c_str());
        std::remove(partial.c_str());
        return 1;
    }
    return 0;
}
