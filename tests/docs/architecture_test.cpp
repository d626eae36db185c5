// The architecture notes point a reader from what a person sees to the code
// that does it. A pointer to a file that has moved or a function that lives
// elsewhere sends the next person the wrong way, so every file the tables
// name must exist, and every function or type a behaviour's row names must be
// defined or declared in the files of that row.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
	const fs::path sourceDir = MOXEL_SOURCE_DIR;

	std::string readText(const fs::path& path)
	{
		std::ifstream stream(path, std::ios::binary);
		std::ostringstream text;
		text << stream.rdbuf();
		return text.str();
	}

	// The rows of the table under the heading, without its head and rule.
	std::vector<std::string> tableRows(const std::string& notes, const std::string& heading)
	{
		std::vector<std::string> rows;
		const std::size_t start = notes.find("\n## " + heading + "\n");
		if (start == std::string::npos)
			return rows;
		std::istringstream lines(notes.substr(start + 1));
		std::string line;
		std::getline(lines, line);
		bool head = true;
		while (std::getline(lines, line) && line.rfind("## ", 0) != 0)
		{
			if (line.rfind("|", 0) != 0)
				continue;
			if (head || line.rfind("|---", 0) == 0)
			{
				head = false;
				continue;
			}
			rows.push_back(line);
		}
		return rows;
	}

	std::vector<std::string> backticked(const std::string& row)
	{
		std::vector<std::string> names;
		static const std::regex quoted("`([^`]+)`");
		for (auto it = std::sregex_iterator(row.begin(), row.end(), quoted); it != std::sregex_iterator(); ++it)
			names.push_back((*it)[1].str());
		return names;
	}

	bool isPath(const std::string& name) { return name.find('/') != std::string::npos; }

	bool isFileName(const std::string& name)
	{
		static const std::regex file(R"([\w.]+\.(cpp|h|\*))");
		return !isPath(name) && std::regex_match(name, file);
	}

	// The source files a path names, `*` standing for any part of a name.
	std::vector<fs::path> expand(const std::string& pattern, const fs::path& base)
	{
		const fs::path relative(pattern);
		const fs::path folder = base / relative.parent_path();
		std::string expression;
		for (char c : relative.filename().string())
			expression += c == '*' ? std::string("[^/]*") : (std::string(".^$|()[]{}+?\\").find(c) != std::string::npos ? "\\" + std::string(1, c) : std::string(1, c));
		const std::regex match(expression);
		std::vector<fs::path> found;
		std::error_code error;
		for (const auto& entry : fs::directory_iterator(folder, error))
		{
			if (entry.is_regular_file() && std::regex_match(entry.path().filename().string(), match))
				found.push_back(entry.path());
		}
		return found;
	}

	// A file name without a folder: looked for in the folders the row names,
	// then in the source folders.
	std::vector<fs::path> findFileName(const std::string& name, const std::set<fs::path>& folders)
	{
		for (const fs::path& folder : folders)
		{
			std::vector<fs::path> found = expand(name, folder);
			if (!found.empty())
				return found;
		}
		std::vector<fs::path> found;
		for (const char* top : { "app", "module", "platform" })
		{
			for (const auto& entry : fs::recursive_directory_iterator(sourceDir / top))
			{
				if (entry.is_directory())
				{
					for (fs::path& path : expand(name, entry.path()))
						found.push_back(std::move(path));
				}
			}
			for (fs::path& path : expand(name, sourceDir / top))
				found.push_back(std::move(path));
		}
		return found;
	}

	// Whether the text defines or declares the function or type: a type as a
	// class, struct, enum or alias; a function where its name and parameter
	// list stand as in a definition or declaration, not in a call.
	bool definesName(const std::string& text, const std::string& name)
	{
		const std::regex type("\\b(class|struct|enum class|enum|namespace|using)\\s+" + name + "\\b");
		if (std::regex_search(text, type))
			return true;
		const std::regex function(R"((^|\n)[ \t]*(?:[\w:<>,*& \t]+[\s*&])?(?:[\w]+::)*)" + name + R"(\s*\([^;\n]*\)?[^;=\n]*)");
		for (auto it = std::sregex_iterator(text.begin(), text.end(), function); it != std::sregex_iterator(); ++it)
		{
			const std::string line = (*it)[0].str();
			if (line.find('.') == std::string::npos && line.find("->") == std::string::npos
				&& line.find("return") == std::string::npos && line.find(" = ") == std::string::npos
				&& !std::regex_search(line, std::regex(R"(^\s*(if|while|for|switch)\b)")))
				return true;
		}
		// A declaration in a header: the name and its parameters, ended by ";".
		const std::regex declared(R"((^|\n)[ \t]*(?:virtual |static |explicit |inline )*[\w:<>,*& \t]+[\s*&])" + name + R"(\s*\([^\n]*\)[^\n]*;)");
		return std::regex_search(text, declared);
	}

	// Names of programs the row's code runs, found as the program of a command.
	bool runsProgram(const std::string& text, const std::string& name)
	{
		return text.find("\"" + name + "\"") != std::string::npos || text.find("\"" + name + " ") != std::string::npos;
	}
}


TEST(ArchitectureNotes, EveryFileAndFunctionTheTablesNameExistsWhereTheyPoint)
{
	const std::string notes = readText(sourceDir / "docs/architecture.md");
	ASSERT_FALSE(notes.empty());
	const std::vector<std::string> behaviours = tableRows(notes, "Where each behaviour lives");
	const std::vector<std::string> threads = tableRows(notes, "Threads and where their code lives");
	ASSERT_GE(behaviours.size(), 10u) << "the behaviour table was not found";
	ASSERT_GE(threads.size(), 5u) << "the thread table was not found";

	static const std::regex symbol(R"([A-Za-z_]\w*(::[A-Za-z_]\w*)*)");

	// The files a text names (folders: where its bare file names are looked for).
	auto filesOf = [](const std::string& text, std::set<fs::path>& folders)
	{
		std::set<fs::path> files;
		for (const std::string& name : backticked(text))
		{
			if (!isPath(name))
				continue;
			if (fs::is_directory(sourceDir / name))
			{
				folders.insert(sourceDir / name);
				continue;
			}
			const std::vector<fs::path> found = expand(name, sourceDir);
			EXPECT_FALSE(found.empty()) << "no file " << name;
			files.insert(found.begin(), found.end());
			folders.insert((sourceDir / name).parent_path());
		}
		for (const std::string& name : backticked(text))
		{
			if (!isFileName(name))
				continue;
			const std::vector<fs::path> found = findFileName(name, folders);
			EXPECT_FALSE(found.empty()) << "no file " << name;
			files.insert(found.begin(), found.end());
		}
		return files;
	};

	// The files' code, a .cpp with its header and the other way round.
	auto codeOf = [](const std::set<fs::path>& files)
	{
		std::string code;
		std::set<fs::path> read;
		for (const fs::path& file : files)
		{
			for (const char* extension : { ".h", ".cpp" })
			{
				fs::path sibling = file;
				sibling.replace_extension(extension);
				if (read.insert(sibling).second && fs::exists(sibling))
					code += readText(sibling) + "\n";
			}
			if (read.insert(file).second)
				code += readText(file) + "\n";
		}
		return code;
	};

	// Each function or type a cell names is in the files of that cell, or,
	// where the cell names no file, in those of its row.
	auto checkNames = [&](const std::string& cell, const std::string& code)
	{
		for (const std::string& name : backticked(cell))
		{
			if (isPath(name) || isFileName(name) || !std::regex_match(name, symbol) || runsProgram(code, name))
				continue;
			// Each qualifier is a type or namespace, the last part a function or type.
			std::vector<std::string> parts;
			for (std::size_t at = 0;;)
			{
				const std::size_t next = name.find("::", at);
				parts.push_back(name.substr(at, next - at));
				if (next == std::string::npos)
					break;
				at = next + 2;
			}
			for (std::size_t i = 0; i < parts.size(); ++i)
			{
				const bool found = i + 1 < parts.size()
					? std::regex_search(code, std::regex("\\b(class|struct|namespace)\\s+" + parts[i] + "\\b"))
					: definesName(code, parts[i]);
				EXPECT_TRUE(found) << "`" << name << "`: no " << parts[i] << " in the files it is named with";
			}
		}
	};

	auto checkRow = [&](const std::string& row, bool names)
	{
		SCOPED_TRACE(row.substr(0, 80));
		std::set<fs::path> folders;
		const std::set<fs::path> rowFiles = filesOf(row, folders);
		if (!names)
			return;
		std::istringstream cells(row);
		std::string cell;
		while (std::getline(cells, cell, '|'))
		{
			std::set<fs::path> cellFolders = folders;
			const std::set<fs::path> files = filesOf(cell, cellFolders);
			checkNames(cell, codeOf(files.empty() ? rowFiles : files));
		}
	};
	for (const std::string& row : behaviours)
		checkRow(row, true);
	for (const std::string& row : threads)
		checkRow(row, false);
}
