# Writes a C++ source holding every migration file, in file-name order.
file(GLOB files "${DIR}/*.sql")
list(SORT files)
set(body "#include <string_view>\n#include <vector>\n#include \"db/migrations_embedded.hpp\"\n\nnamespace corvana::db {\n\nconst std::vector<EmbeddedMigration>& embedded_migrations() {\n  static const std::vector<EmbeddedMigration> all = {\n")
foreach(f ${files})
  get_filename_component(name ${f} NAME_WE)
  file(READ ${f} sql)
  # A raw string literal with a delimiter no migration contains.
  string(APPEND body "    {\"${name}\", R\"corvana_sql(${sql})corvana_sql\"},\n")
endforeach()
string(APPEND body "  };\n  return all;\n}\n\n}  // namespace corvana::db\n")
file(WRITE ${OUT}.tmp "${body}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
