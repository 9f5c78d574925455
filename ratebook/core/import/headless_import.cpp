/*
 * Runs an import and its save from command-line arguments. The arguments are parsed into pairs,
 * the source is imported into a local buffer, and that buffer is saved through a connection that
 * lives only for this run. Failures inside the import or the save arrive as exceptions, are
 * printed to the given stream and become status 1; arguments that do not parse give status 2
 * before any file is touched.
 */
#include "ratebook/core/import/headless_import.h"

#include <algorithm>
#include <optional>

#include "platform/jet/jet_error.h"
#include "ratebook/core/import/import_error.h"
#include "ratebook/core/import/import_save.h"
#include "ratebook/core/import/tarvo_import.h"
#include "ratebook/core/import/xxj_area.h"
#include "ratebook/core/program_folders.h"

namespace lh::ratebook {

namespace {

constexpr const char* kUsage = "用法: ratebook --import FILE.bgq [--area AREA] --save OUT.mdb";

struct Arguments {
  std::string source, area, save;
  bool area_given = false;
};

// Refuses unknown and repeated options and empty file names. An empty --area value is accepted and
// still counts as given.
std::optional<Arguments> parse(const std::vector<std::string>& args) {
  Arguments a;
  bool source = false, save = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i + 1 == args.size()) return std::nullopt;  // every option takes a value
    // Steps onto the value, leaving the option at i - 1; the loop's own increment then reaches the
    // next pair. For --import a.bgq --save b.mdb, i is 1 and then 3 here.
    const std::string& value = args[++i];
    const std::string& option = args[i - 1];
    if (option == "--import" && !source) {
      a.source = value;
      source = true;
    } else if (option == "--area" && !a.area_given) {
      a.area = value;
      a.area_given = true;
    } else if (option == "--save" && !save) {
      a.save = value;
      save = true;
    } else {
      return std::nullopt;
    }
  }
  if (!source || !save || a.source.empty() || a.save.empty()) return std::nullopt;
  return a;
}

}  // namespace

bool is_headless_import(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "--import") != args.end();
}

int run_headless_import(const std::filesystem::path& program_folder, const std::vector<std::string>& args,
                        std::ostream& err) {
  const std::optional<Arguments> a = parse(args);
  if (!a) {
    err << kUsage << "\n";
    return 2;
  }
  const ProgramFolders folders = program_folders(program_folder);
  try {
    bool area_asked = false;
    TarvoImportRequest request{a->source, folders.code_mapping, folders.library,
                               [&](const jet::Database& ado, const std::string& table) {
                                 // Records that the import needed an area. If it stays false, a
                                 // given --area had no effect and the user is told so below.
                                 area_asked = true;
                                 if (a->area_given) return a->area;
                                 // Nobody can be asked here, so a missing area ends the run with a
                                 // message listing the areas to choose from.
                                 throw ImportError("价格表" + in_quotes(table) + "按地区给出单价，请用 --area 指定地区（" +
                                                   listed(xxj_area_columns(ado, table)) + "）。");
                               }};
    ImportBuffer buffer;
    const std::optional<TarvoImportResult> result = import_tarvo_file(request, buffer);
    if (!result) throw ImportError("没有指定地区，导入已取消。");
    if (a->area_given && !area_asked)
      err << "价格表" << in_quotes(result->table) << "有自己的单价列，未使用 --area " << a->area << "。\n";
    err << "已从价格表" << in_quotes(result->table) << "导入 " << buffer.cdsQtXxj().record_count() << " 条记录。\n";

    SaveConnection adoSaveTo;
    // The true lets the save replace an existing file, provided why_in_use finds no objection.
    const std::size_t written = save_import_buffer(buffer, {a->save, true}, folders.system_library, adoSaveTo);
    err << "保存成功！" << written << " 条记录已写入" << in_quotes(a->save) << "。\n";
    return 0;
  } catch (const ImportError& e) {
    err << e.what() << "\n";
  } catch (const jet::JetError& e) {
    err << e.what() << "\n";
  } catch (const std::exception& e) {
    err << e.what() << "\n";
  }
  return 1;
}

}  // namespace lh::ratebook
